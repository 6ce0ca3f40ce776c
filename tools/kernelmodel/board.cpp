#include "board.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace kernelmodel {

namespace {

// The kernel hands store() a NUL-terminated copy of the written bytes, so
// anything after an embedded NUL is never seen.
std::string_view asWritten(std::string_view text)
{
    const size_t end = text.find('\0');
    return end == std::string_view::npos ? text : text.substr(0, end);
}

bool isHexDigit(char c)
{
    return hexDigitValue(c) >= 0;
}

struct EdgeName
{
    const char *name;
    Edge edge;
};

const EdgeName edgeNames[] = {
    {"none", Edge::None},
    {"rising", Edge::Rising},
    {"falling", Edge::Falling},
    {"both", Edge::Both},
};

// gpio_to_desc() takes an unsigned int, so the kernel numbers a line by
// the low 32 bits of what kstrtol() read: 4294967301 is line 5.
int parseLineNumber(std::string_view text, long *number)
{
    long value = 0;
    if (const int error = parseKernelLong(text, &value))
        return error;
    *number = long(static_cast<unsigned int>(static_cast<unsigned long>(value)));
    return 0;
}

// gpiod_set_value() and the active_low store take an int.
bool asKernelInt(long value)
{
    return static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long>(value))) != 0;
}

} // namespace

namespace {

// The digits from `at` on, in base 0 (0x hexadecimal, a leading 0 octal),
// then at most one newline and nothing else, as _parse_integer() and the
// kstrto*() around it take them.
int parseMagnitude(std::string_view text, size_t i, unsigned long long *result)
{
    unsigned base = 10;
    if (i < text.size() && text[i] == '0') {
        if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')
            && isHexDigit(text[i + 2])) {
            base = 16;
            i += 2;
        } else {
            base = 8;
        }
    }

    unsigned long long magnitude = 0;
    bool overflow = false;
    size_t digits = 0;
    for (; i < text.size(); ++i, ++digits) {
        // Not a digit: -1, past any base.
        const unsigned digit = unsigned(hexDigitValue(text[i]));
        if (digit >= base)
            break;
        if (magnitude > (ULLONG_MAX - digit) / base)
            overflow = true;
        magnitude = magnitude * base + digit;
    }
    if (digits == 0)
        return -EINVAL;
    if (overflow)
        return -ERANGE;
    if (i < text.size() && text[i] == '\n')
        ++i;
    if (i != text.size())
        return -EINVAL;
    *result = magnitude;
    return 0;
}

} // namespace

int parseKernelLong(std::string_view text, long *result)
{
    text = asWritten(text);
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    } else if (i < text.size() && text[i] == '+') {
        ++i;
    }

    unsigned long long magnitude = 0;
    if (const int error = parseMagnitude(text, i, &magnitude))
        return error;

    if (negative) {
        if (magnitude > static_cast<unsigned long long>(LONG_MAX) + 1)
            return -ERANGE;
        *result = magnitude == static_cast<unsigned long long>(LONG_MAX) + 1
            ? LONG_MIN
            : -static_cast<long>(magnitude);
    } else {
        if (magnitude > static_cast<unsigned long long>(LONG_MAX))
            return -ERANGE;
        *result = static_cast<long>(magnitude);
    }
    return 0;
}

int parseKernelUnsigned(std::string_view text, unsigned *result)
{
    text = asWritten(text);
    // kstrtoull() skips a "+"; a "-" is no digit.
    const size_t i = !text.empty() && text[0] == '+' ? 1 : 0;
    unsigned long long magnitude = 0;
    if (const int error = parseMagnitude(text, i, &magnitude))
        return error;
    if (magnitude > UINT_MAX)
        return -ERANGE;
    *result = unsigned(magnitude);
    return 0;
}

bool sysfsEqual(std::string_view text, std::string_view word)
{
    text = asWritten(text);
    if (text == word)
        return true;
    return text.size() == word.size() + 1 && text.back() == '\n'
        && text.substr(0, word.size()) == word;
}

Board::Board(int base, int count, std::string label, SysfsInterface sysfs, ChipKind kind)
    : firstLine(base)
    , lines(size_t(count))
    , chipLabel(std::move(label))
    , interfaces(sysfs)
    , chipKind(kind)
{
    for (Line &line : lines)
        touch(line);
}

std::vector<int> Board::exportedLines() const
{
    std::vector<int> result;
    for (int line = first(); line <= last(); ++line) {
        if (at(line).exported)
            result.push_back(line);
    }
    return result;
}

void Board::touch(Line &line)
{
    clock_gettime(CLOCK_REALTIME, &line.changed);
}

int Board::exportLine(std::string_view text)
{
    long number = 0;
    if (const int error = parseLineNumber(text, &number))
        return error;
    if (!has(number))
        return -EINVAL;
    return exportAt(int(number));
}

int Board::unexportLine(std::string_view text)
{
    long number = 0;
    if (const int error = parseLineNumber(text, &number))
        return error;
    if (!isExported(number))
        return -EINVAL;
    return unexportAt(int(number));
}

int Board::exportOffset(std::string_view text)
{
    unsigned offset = 0;
    if (const int error = parseKernelUnsigned(text, &offset))
        return error;
    // gpio_device_get_desc() knows offsets below ngpio only.
    if (offset >= unsigned(count()))
        return -EINVAL;
    return exportAt(first() + int(offset));
}

int Board::unexportOffset(std::string_view text)
{
    unsigned offset = 0;
    if (const int error = parseKernelUnsigned(text, &offset))
        return error;
    if (offset >= unsigned(count()) || !at(first() + int(offset)).exported)
        return -EINVAL;
    return unexportAt(first() + int(offset));
}

int Board::exportAt(int number)
{
    Line &line = at(number);
    // However it was exported: the line is requested either way, as it is
    // by a program holding it through the character device.
    if (line.exported || line.requested)
        return -EBUSY;
    // The chip keeps a line's direction and level while nobody holds it,
    // so a line exported again is as it was left; only the flags of the
    // request (active_low, the interrupt) were dropped with it.
    line.exported = true;
    line.activeLow = false;
    line.edge = Edge::None;
    line.serial = nextSerial++;
    line.events = 0;
    touch(line);
    return 0;
}

int Board::unexportAt(int number)
{
    Line &line = at(number);
    line.exported = false;
    line.edge = Edge::None;
    line.activeLow = false;
    if (chipKind == ChipKind::Bcm2835) {
        // Freeing the pin hands it back to the pin controller, which makes
        // it a GPIO input again; the level register keeps what was last
        // written, so the pin reads that level until the outside world
        // applies another.
        line.output = false;
    } else {
        // gpio-mockup lets a freed line fall back to its pull, the level the
        // outside world applies: a line keeps its direction, not its level.
        line.level = line.pull;
    }
    touch(line);
    return 0;
}

int Board::store(int number, Attribute attribute, std::string_view text)
{
    if (!isExported(number))
        return -ENOENT;
    Line &line = at(number);

    switch (attribute) {
    case Attribute::Direction: {
        bool output = true;
        bool level = false;
        if (sysfsEqual(text, "high"))
            level = true;
        else if (sysfsEqual(text, "out") || sysfsEqual(text, "low"))
            level = false;
        else if (sysfsEqual(text, "in"))
            output = false;
        else
            return -EINVAL;
        // sysfs sets the direction raw, past the check that keeps an
        // interrupt line from becoming an output: the line turns output
        // and keeps its edge.
        line.output = output;
        // high/low/out set the raw pin level, whatever active_low says;
        // in leaves the level as it is, the chip's until a drive changes it.
        if (output)
            line.level = level;
        break;
    }
    case Attribute::Value: {
        long value = 0;
        const int parsed = parseKernelLong(text, &value);
        // As the newest kernels do (7.3): the number is parsed before the
        // direction is checked, so junk on an input is EINVAL (EPERM up to
        // 6.12).
        if (parsed)
            return parsed;
        if (!line.output)
            return -EPERM;
        line.level = asKernelInt(value) != line.activeLow;
        break;
    }
    case Attribute::Edge: {
        const EdgeName *found = nullptr;
        for (const EdgeName &e : edgeNames) {
            if (sysfsEqual(text, e.name))
                found = &e;
        }
        if (!found)
            return -EINVAL;
        if (found->edge == line.edge)
            return 0;
        // The old interrupt is freed before the new one is requested, and
        // an output refuses the request: the line is left without one.
        line.edge = Edge::None;
        touch(line);
        if (found->edge != Edge::None && line.output)
            return -EIO;
        line.edge = found->edge;
        break;
    }
    case Attribute::ActiveLow: {
        long value = 0;
        if (const int error = parseKernelLong(text, &value))
            return error;
        const bool activeLow = asKernelInt(value);
        if (activeLow == line.activeLow)
            break;
        line.activeLow = activeLow;
        // A one-sided edge is requested again for the new polarity, which
        // an output refuses.
        if (line.output && (line.edge == Edge::Rising || line.edge == Edge::Falling)) {
            line.edge = Edge::None;
            touch(line);
            return -EIO;
        }
        break;
    }
    }
    touch(line);
    return 0;
}

bool Board::physicalLevel(int number) const
{
    return at(number).level;
}

std::string Board::show(int number, Attribute attribute) const
{
    const Line &line = at(number);
    switch (attribute) {
    case Attribute::Direction:
        return line.output ? "out\n" : "in\n";
    case Attribute::Value:
        return physicalLevel(number) != line.activeLow ? "1\n" : "0\n";
    case Attribute::Edge:
        for (const EdgeName &e : edgeNames) {
            if (e.edge == line.edge)
                return std::string(e.name) + "\n";
        }
        break;
    case Attribute::ActiveLow:
        return line.activeLow ? "1\n" : "0\n";
    }
    return "\n";
}

int Board::drive(int number, bool level, DriveResult *result)
{
    if (!isExported(number))
        return -ENOENT;
    Line &line = at(number);
    // Driving a pin the board itself drives would be a short circuit.
    if (line.output)
        return -EPERM;
    *result = DriveResult::Level;
    line.pull = level;
    // Against the pin's level, not the last drive: an input that kept the
    // high level of its output sees a falling edge when held low.
    if (line.level == level)
        return 0;
    line.level = level;
    touch(line);
    // The edge names the change of the value as read, so active_low turns
    // a rising pin into a falling value.
    const bool valueRises = level != line.activeLow;
    const bool fires = line.edge == Edge::Both
        || (line.edge == Edge::Rising && valueRises)
        || (line.edge == Edge::Falling && !valueRises);
    if (fires) {
        ++line.events;
        *result = DriveResult::Edge;
    }
    return 0;
}

} // namespace kernelmodel
