/*
 * Turns the text of the answer table into rows that can be run on one chip and one platform.
 * Table::load stores each state line as a named list of steps and cuts each row at its bars into
 * five fields, which answer(), steps() and checks() read. These share the chip, platform and
 * driver that load() sets first, because line numbers and platform choices are settled while
 * parsing, not when a row runs. A row that does not apply here is kept with a reason in leftOut,
 * while a line that cannot be parsed ends the load with its place in error.
 */
#include "answertable.h"

#include "answertarget.h"
#include "journalformat.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

// The kernels the table names answers for, oldest first; the board and the
// model answer as the newest unless a row says otherwise.
const QStringList kernelSeriesNamed {QStringLiteral("6.1"), QStringLiteral("6.12"), QStringLiteral("7.3")};
// Chips whose driver answers apart from the simulators, named by the
// label they have on every kernel, the board and the model alike.
const struct {
    const char *label;
    // The word that stands for this driver inside a row's brackets, as in EPERM[bcm2835].
    const char *name;
} driversNamed[] = {{"pinctrl-bcm2835", "bcm2835"}};

bool isDriver(const QString &name)
{
    for (const auto &driver : driversNamed)
        if (name == QLatin1String(driver.name))
            return true;
    return false;
}

// answer() and checks() refuse a bracket with a name outside this set, so a mistyped kernel series
// fails the load instead of quietly matching no platform.
bool isNamed(const QString &name)
{
    return kernelSeriesNamed.contains(name) || isEmulation(name) || isDriver(name);
}

// One word of a step or check, with its escapes decoded and its chip numbers filled in. The quoted
// flag keeps apart what the text alone no longer shows: the parsers take a quoted token as file
// content and a bare one as a keyword, path or number.
struct Token
{
    QByteArray text;
    bool quoted;
};

} // namespace

QString errnoName(int error)
{
    return QString::fromStdString(gpioboard::answerName(error));
}

QString boardPlatform()
{
    return QStringLiteral("board");
}

QString modelPlatform()
{
    return QStringLiteral("model");
}

// Such a platform falls back to the newest kernel's answers and checks where a row does not name
// it; a kernel series has no fallback.
bool isEmulation(const QString &platform)
{
    return platform == boardPlatform() || platform == modelPlatform();
}

// The variable must match exactly; any other value, or none, selects the dynamic test chip.
const testrig::ChipLayout &answerChipLayout()
{
    if (qgetenv("GPIOPANEL_BOARD_PROFILE") == "bcm2835")
        return testrig::bcm2835Chip;
    return testrig::dynamicTestChip;
}

// The label must match in full. An empty result switches off the driver rules in answer() and
// checks().
QString driverOf(const TestChip &chip)
{
    for (const auto &driver : driversNamed)
        if (chip.label == QLatin1String(driver.label))
            return QString::fromLatin1(driver.name);
    return QString();
}

namespace {

// Splits at `separator` outside quoted texts.
QList<QByteArray> split(const QByteArray &text, char separator)
{
    QList<QByteArray> parts;
    QByteArray part;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        // An escaped character is copied together with its backslash, so that \" does not end the
        // quoted text here and tokenize() can still decode the pair later.
        if (quoted && c == '\\' && i + 1 < text.size()) {
            part += c;
            part += text.at(++i);
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == separator && !quoted) {
            parts << part.trimmed();
            part.clear();
        } else {
            part += c;
        }
    }
    // The last part is added even when it is empty: "a|b|" gives three parts and an empty field
    // gives one. The count of five fields in load() relies on this, and a stray semicolon at the
    // end of a list leaves an empty item that steps() and checks() refuse.
    parts << part.trimmed();
    return parts;
}

// The chip's numbers in a word or a text of a row: {N} is line N of the
// chip (its base + N), written in N's own form (decimal, 0x hexadecimal, 0
// octal); {N+2^32} and {N-2^32} are that number plus or minus 2^32, in
// decimal; {} is the base; {label} the chip's label; {dev} the X of its
// per-chip entry chipX ("?" where it has none, and the row is left out).
bool expandChip(QByteArray *text, const TestChip &chip)
{
    // On a chip with base 512, {5} becomes 517, {0x5} becomes 0x205, {05} becomes 01005 and
    // {5+2^32} becomes 4294967813. The result is built apart from the text, which stays as it was
    // when a brace is unclosed or its content is no number.
    QByteArray result;
    int at = 0;
    for (int open; (open = text->indexOf('{', at)) >= 0;) {
        const int close = text->indexOf('}', open);
        if (close < 0)
            return false;
        result += text->mid(at, open - at);
        QByteArray inside = text->mid(open + 1, close - open - 1);
        at = close + 1;
        if (inside == "label") {
            result += chip.label.toUtf8();
            continue;
        }
        if (inside == "dev") {
            // The view is named chipX, so dropping four characters leaves X. The "?" turns a path
            // into "chip?/...", which load() looks for to leave the row out.
            result += chip.view.isEmpty() ? QByteArray("?") : chip.view.mid(4).toLatin1();
            continue;
        }
        qint64 wrap = 0;
        if (inside.endsWith("+2^32") || inside.endsWith("-2^32")) {
            // The sign is the first of the five characters of the suffix. They are cut off
            // afterwards, so the rest reads as a plain offset.
            wrap = inside.at(inside.size() - 5) == '+' ? (qint64(1) << 32) : -(qint64(1) << 32);
            inside.chop(5);
        }
        int radix = 10;
        QByteArray digits = inside;
        if (inside.startsWith("0x")) {
            radix = 16;
            digits = inside.mid(2);
        } else if (inside.size() > 1 && inside.startsWith('0')) {
            radix = 8;
            digits = inside.mid(1);
        }
        bool isNumber = true;
        const qint64 offset = inside.isEmpty() ? 0 : digits.toLongLong(&isNumber, radix);
        // An empty offset counts as zero, which lets {} and {+2^32} pass, while a prefix without
        // digits, such as {0x}, is refused.
        if (!isNumber || (digits.isEmpty() && !inside.isEmpty()))
            return false;
        const qint64 number = chip.base + offset + wrap;
        if (wrap != 0 || radix == 10)
            result += QByteArray::number(number);
        else
            result += (radix == 16 ? "0x" : "0") + QByteArray::number(number, radix);
    }
    *text = result + text->mid(at);
    return true;
}

// Appends to the list as it goes, so after a false return the list may hold the tokens before the
// bad one; callers give up on the whole item then.
bool tokenize(const QByteArray &text, QList<Token> *tokens, const TestChip &chip)
{
    int i = 0;
    while (i < text.size()) {
        if (text.at(i) == ' ' || text.at(i) == '\t') {
            ++i;
        } else if (text.at(i) == '"') {
            QByteArray value;
            for (++i; i < text.size() && text.at(i) != '"'; ++i) {
                char c = text.at(i);
                if (c == '\\' && i + 1 < text.size()) {
                    c = text.at(++i);
                    if (c == 'n')
                        c = '\n';
                    else if (c == 't')
                        c = '\t';
                    else if (c == 'x' && i + 2 < text.size()) {
                        // Takes exactly two characters as hexadecimal, so \x0a is one newline
                        // byte. A character after a backslash that is not n, t or x stands for
                        // itself, which is how a quote or a backslash is written.
                        c = char(text.mid(i + 1, 2).toInt(nullptr, 16));
                        i += 2;
                    }
                }
                value += c;
            }
            // Reaching the end of the text here means the closing quote is absent.
            if (i >= text.size() || !expandChip(&value, chip))
                return false;
            ++i;
            if (i < text.size() && text.at(i) == '*') {
                int end = ++i;
                while (end < text.size() && text.at(end) >= '0' && text.at(end) <= '9')
                    ++end;
                // Repetition comes after the chip's numbers are filled in: with base 512, "{5}"*3
                // gives 517517517. It lets a row write a very long text briefly.
                value = value.repeated(text.mid(i, end - i).toInt());
                i = end;
            }
            *tokens << Token {value, true};
        } else {
            const int start = i;
            while (i < text.size() && text.at(i) != ' ' && text.at(i) != '\t' && text.at(i) != '"')
                ++i;
            QByteArray word = text.mid(start, i - start);
            if (!expandChip(&word, chip))
                return false;
            *tokens << Token {word, false};
        }
    }
    return true;
}


int errnoNumber(const QByteArray &name)
{
    return gpioboard::answerErrno(std::string_view(name.constData(), size_t(name.size())));
}

} // namespace

// "ok", "EINVAL", or one answer per platform: "EPERM[6.1,6.12] EINVAL[7.3]".
bool Table::answer(const QByteArray &field, Row *row) const
{
    const QList<QByteArray> words = field.simplified().split(' ');
    if (words.size() == 1 && !words.first().contains('[')) {
        row->answer = errnoNumber(words.first());
        // A number below zero means the name is not a known answer, and the row is refused.
        return row->answer >= 0;
    }
    // The words were cut at spaces before this, so a list in brackets must be written without any:
    // "EPERM[6.1, 6.12]" does not match.
    static const QRegularExpression perPlatform(QStringLiteral("^(\\w+)\\[([\\w.,]+)\\]$"));
    QHash<QString, int> answers;
    for (const QByteArray &word : words) {
        const QRegularExpressionMatch match = perPlatform.match(QString::fromLatin1(word));
        if (!match.hasMatch())
            return false;
        const int number = errnoNumber(match.captured(1).toLatin1());
        if (number < 0)
            return false;
        for (const QString &name : match.captured(2).split(QLatin1Char(','))) {
            // A platform given two answers in one row is an error, not a matter of which comes
            // last.
            if (!isNamed(name) || answers.contains(name))
                return false;
            answers.insert(name, number);
        }
    }
    // A driver's own answer holds wherever its chip is: on each kernel,
    // the board and the model.
    if (!driver.isEmpty() && answers.contains(driver)) {
        row->answer = answers.value(driver);
        return true;
    }
    const QString newest = kernelSeriesNamed.last();
    QString taken = platform;
    // With "EPERM[6.1,6.12] EINVAL[7.3]" the board is not named, so it takes 7.3 and expects
    // EINVAL; a 6.12 kernel expects EPERM.
    if (isEmulation(platform) && !answers.contains(platform))
        taken = newest;
    if (!answers.contains(taken)) {
        // Still a success: the row is well formed and stays in the table, with the reason it is
        // not run.
        row->leftOut = QStringLiteral("the table has no answer for %1 in this row").arg(taken);
        return true;
    }
    row->answer = answers.value(taken);
    // Only an emulation named in the row can depart from the newest kernel, and the note records
    // that the difference is known.
    if (isEmulation(platform) && answers.contains(platform) && answers.contains(newest)
        && answers.value(platform) != answers.value(newest))
        row->note = QStringLiteral("the %1 answers %2 here, %3 answers %4")
                        .arg(platform, errnoName(row->answer), newest, errnoName(answers.value(newest)));
    return true;
}

bool Table::steps(const QByteArray &field, QList<Step> *result, bool statesAllowed)
{
    // No steps is fine for "before"; load() itself insists that "done" has some.
    if (field.isEmpty())
        return true;
    for (const QByteArray &item : split(field, ';')) {
        QList<Token> tokens;
        if (!tokenize(item, &tokens, chip) || tokens.isEmpty())
            return false;
        // The state's steps are copied in, so it must be defined above its use, and a later
        // definition of the same name does not change rows already read.
        if (statesAllowed && tokens.size() == 1 && states.contains(tokens.first().text)) {
            *result += states.value(tokens.first().text);
        } else if (tokens.size() == 3 && tokens.at(0).text == "drive") {
            Step step;
            step.kind = Step::Drive;
            step.line = tokens.at(1).text.toInt();
            step.level = tokens.at(2).text == "1";
            *result << step;
        } else if (tokens.size() == 2 && tokens.at(1).quoted) {
            Step step;
            step.file = QString::fromLatin1(tokens.at(0).text);
            step.text = tokens.at(1).text;
            *result << step;
        } else {
            return false;
        }
    }
    return true;
}

// Works in two passes, because whether an unnamed emulation takes the newest kernel's checks, or a
// driver's row drops the kernels' ones, is known only once every item's brackets have been read.
bool Table::checks(const QByteArray &field, QList<Check> *result, QString *note)
{
    // A check may hold on some platforms only: "[7.3] inotify ...". The
    // board and the model take the newest kernel's unless a check names
    // them.
    struct Qualified
    {
        QStringList platforms;
        Check check;
    };
    QList<Qualified> parsed;
    bool named = false; // the board or the model, where that runs it
    bool byDriver = false; // the chip's driver, where the row names it
    for (QByteArray item : split(field, ';')) {
        item = item.trimmed();
        QStringList platforms;
        if (item.startsWith('[')) {
            const int end = item.indexOf(']');
            if (end < 0)
                return false;
            platforms = QString::fromLatin1(item.mid(1, end - 1)).split(QLatin1Char(','));
            for (const QString &name : platforms)
                if (!isNamed(name))
                    return false;
            byDriver = byDriver || (!driver.isEmpty() && platforms.contains(driver));
            named = named || (isEmulation(platform) && platforms.contains(platform));
            item = item.mid(end + 1);
        }
        QList<Token> tokens;
        // An empty field also ends here, so a row needs at least one check.
        if (!tokenize(item, &tokens, chip) || tokens.size() < 2)
            return false;
        Check check;
        const QByteArray first = tokens.at(0).text;
        if (first == "has" || first == "inotify" || first == "poll" || first == "fstat") {
            check.kind = first == "has" ? Check::Has : first == "inotify" ? Check::Inotify
                       : first == "poll" ? Check::Poll : Check::Fstat;
            check.file = QString::fromLatin1(tokens.at(1).text);
            int i = 2;
            if (check.kind == Check::Inotify && i < tokens.size() && tokens.at(i).text == "exactly") {
                check.exactly = true;
                ++i;
            }
            // "none" adds no word, so "inotify FILE none" yields an empty list: a check that
            // expects no events.
            for (; i < tokens.size(); ++i)
                if (tokens.at(i).text != "none")
                    check.words << QString::fromLatin1(tokens.at(i).text);
        } else if (tokens.size() == 2 && tokens.at(1).quoted) {
            check.file = QString::fromLatin1(first);
            check.text = tokens.at(1).text;
        } else if (tokens.size() == 3 && tokens.at(1).text == "unreadable" && errnoNumber(tokens.at(2).text) > 0) {
            // The third word must name a real error; "ok" and unknown names are refused.
            check.kind = Check::Unreadable;
            check.file = QString::fromLatin1(first);
            check.words << QString::fromLatin1(tokens.at(2).text);
        } else if (tokens.size() == 2 && tokens.at(1).text == "gone") {
            check.kind = Check::Gone;
            check.file = QString::fromLatin1(first);
        } else {
            return false;
        }
        parsed << Qualified {platforms, check};
    }
    const QString newest = kernelSeriesNamed.last();
    for (const Qualified &q : parsed) {
        // A row that names the chip's driver says all of what holds on it.
        if (byDriver) {
            if (q.platforms.isEmpty() || q.platforms.contains(driver))
                *result << q.check;
            continue;
        }
        bool holds = q.platforms.isEmpty() || q.platforms.contains(platform);
        // Given "[7.3] A; [board] B", the board keeps B alone and the note is set; given just
        // "[7.3] A", it keeps A.
        if (isEmulation(platform) && !named && q.platforms.contains(newest))
            holds = true;
        if (isEmulation(platform) && named && !q.platforms.isEmpty() && q.platforms.contains(newest)
            && !q.platforms.contains(platform) && note)
            *note = QStringLiteral("the %1 differs from %2 in a check of this row").arg(platform, newest);
        if (holds)
            *result << q.check;
    }
    return true;
}

bool Table::load(const QString &path, const TestChip &onChip, const QString &answersOf)
{
    // Set before any line is read, since the parsers below expand numbers and choose answers with
    // them. After a failure, rows read before the bad line remain in the list, so the result must
    // be tested first.
    chip = onChip;
    platform = answersOf;
    driver = driverOf(onChip);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    int number = 0;
    static const QRegularExpression lineNumber(QStringLiteral("gpio(\\d+)"));
    // Matches chip0/gpio5/value, capturing the offset 5, and also chip0/export or chip0/unexport
    // with nothing captured; for those the offset is in the text written.
    static const QRegularExpression chipViewFile(QStringLiteral("^chip\\d+/(?:gpio(\\d+)/|(?=(?:un)?export$))"));
    for (const QByteArray &raw : file.readAll().split('\n')) {
        ++number;
        const QByteArray line = raw.trimmed();
        const QString where = QStringLiteral("%1:%2").arg(path).arg(number);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith("state ")) {
            const int equals = line.indexOf('=');
            QList<Step> defined;
            // A state may use states defined before it, but not itself, as its name is stored only
            // after its steps are parsed.
            if (equals < 0 || !steps(line.mid(equals + 1).trimmed(), &defined, true)) {
                error = where + QStringLiteral(": a state is \"state NAME = steps\"");
                return false;
            }
            states.insert(line.mid(6, equals - 6).trimmed(), defined);
            continue;
        }
        const QList<QByteArray> fields = split(line, '|');
        Row row;
        bool known = false;
        if (fields.size() == 5) {
            row.name = QString::fromUtf8(fields.at(0));
            known = answer(fields.at(3), &row) && steps(fields.at(1), &row.before, true)
                    && steps(fields.at(2), &row.done, false) && !row.done.isEmpty()
                    && checks(fields.at(4), &row.after, &row.note);
        }
        if (!known) {
            error = where + QStringLiteral(": not a row (name | before | done | answer | after)");
            return false;
        }
        // Every line of the chip the row touches, to be put back
        // afterwards: by name, and as written to export (the kernel cuts the
        // number to 32 bits).
        // A row that reaches chipX, in its own steps or through a state.
        bool inView = false;
        for (const Step &step : row.before + row.done)
            inView = inView || step.file.startsWith(QLatin1String("chip?"));
        for (const Check &check : std::as_const(row.after))
            inView = inView || check.file.startsWith(QLatin1String("chip?"));
        // A reason already given by answer() is kept.
        if (inView && row.leftOut.isEmpty())
            row.leftOut = QStringLiteral("the chip has no per-chip entry (chipX) here");
        // Offset 5 is put back after every row, whether or not its steps name it.
        QSet<int> lines {chip.line(5)};
        auto note = [&](const Step &step) {
            if (step.kind == Step::Drive)
                lines << step.line;
            // chipX's files name lines by offset.
            const QRegularExpressionMatch inView = chipViewFile.match(step.file);
            if (inView.hasMatch()) {
                bool isNumber = false;
                const qulonglong offset = inView.captured(1).isEmpty() ? step.text.trimmed().toULongLong(&isNumber, 0)
                                                                     : inView.captured(1).toULongLong(&isNumber);
                // Compared at full width before the cast, so a huge offset cannot shrink into a
                // valid one.
                if (isNumber && offset < qulonglong(chip.ngpio))
                    lines << chip.line(int(offset));
                return;
            }
            if (step.file == QLatin1String("export") || step.file == QLatin1String("unexport")) {
                bool isNumber = false;
                const QByteArray number = step.text.trimmed();
                const qlonglong n = number.startsWith('-') ? number.toLongLong(&isNumber, 0)
                                                           : qlonglong(number.toULongLong(&isNumber, 0));
                if (isNumber && chip.holds(qlonglong(quint32(n))))
                    lines << int(quint32(n));
            }
            const QRegularExpressionMatch named = lineNumber.match(step.file);
            if (named.hasMatch() && chip.holds(named.captured(1).toLongLong()))
                lines << named.captured(1).toInt();
        };
        for (const Step &step : row.before + row.done)
            note(step);
        // A set has no fixed order, so the lines are sorted to be reset in the same order on each
        // run.
        row.lines = lines.values();
        std::sort(row.lines.begin(), row.lines.end());
        rows << row;
    }
    return true;
}
