// The board's GPIO lines and the answers the kernel's sysfs GPIO driver
// gives for them. Nothing here touches a file: the emulated board
// (tools/gpioboard) only translates inodes and names and calls into this
// model, and the unit tests' plain-file fixture does the same with the
// program's writes.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "hexdigit.h"

namespace kernelmodel {

enum class Attribute { Direction, Value, Edge, ActiveLow };
enum class Edge { None, Rising, Falling, Both };

// Parses like the kernel's kstrtol(text, 0, ...): optional sign, 0x for
// hexadecimal, a leading 0 for octal, one trailing newline, nothing else.
// Returns 0, -EINVAL or -ERANGE.
int parseKernelLong(std::string_view text, long *result);

// Parses like the kernel's kstrtouint(text, 0, ...): as kstrtol() but with
// an optional "+" only, and -ERANGE past 32 bits.
int parseKernelUnsigned(std::string_view text, unsigned *result);

// The kernel's sysfs_streq(): equal, allowing one trailing newline.
bool sysfsEqual(std::string_view text, std::string_view word);

// What the outside world's drive of an input did.
enum class DriveResult { Level, Edge };

// Which sysfs GPIO interfaces the kernel has: the legacy one alone
// (gpiochipN, gpioN, numbers; up to 6.16), both (6.17 on, with
// CONFIG_GPIO_SYSFS_LEGACY=y), or the per-chip one alone (chipX, whose
// lines are chipX/gpioY by offset; a kernel built without legacy).
enum class SysfsInterface { Legacy, Both, Chip };

// The driver behind the chip, where drivers answer differently. The
// simulators (gpio-mockup, gpio-sim) let a freed line fall back to its
// pull and keep its direction; a SoC's pin controller (pinctrl-bcm2835, a
// Raspberry Pi's) switches a freed pin back to a GPIO input, and its level
// register keeps the last level written.
enum class ChipKind { Simulated, Bcm2835 };

class Board
{
public:
    // One chip whose lines are numbered base..base+count-1 in sysfs.
    Board(int base, int count, std::string label, SysfsInterface sysfs = SysfsInterface::Legacy,
          ChipKind kind = ChipKind::Simulated);

    SysfsInterface sysfs() const { return interfaces; }
    ChipKind kind() const { return chipKind; }
    bool hasLegacy() const { return interfaces != SysfsInterface::Chip; }
    bool hasChipView() const { return interfaces != SysfsInterface::Legacy; }
    // X of chipX: the GPIO device's id, as in /dev/gpiochipX. The board's
    // one chip is the first device.
    int chipId() const { return 0; }

    int first() const { return firstLine; }
    int last() const { return firstLine + int(lines.size()) - 1; }
    int count() const { return int(lines.size()); }
    const std::string &label() const { return chipLabel; }
    bool has(long line) const { return line >= first() && line <= last(); }
    bool isExported(long line) const { return has(line) && at(int(line)).exported; }
    std::vector<int> exportedLines() const;

    // Every export gives the line's files a new identity (a serial never
    // used before), as the kernel makes new files: whoever holds the old
    // ones keeps a dead file.
    std::uint64_t serial(int line) const { return at(line).serial; }
    // Counts the interrupts of the line (edges seen since export), which
    // is what poll() on its value file waits for.
    unsigned events(int line) const { return at(line).events; }

    // Each returns 0 or a negative errno, as the kernel's store() does.
    // export and unexport take the number as the kernel does: kstrtol()
    // into a long, then cut to the unsigned int of gpio_to_desc().
    int exportLine(std::string_view text);
    // Another program requests the line through the GPIO character device
    // (gpioset holding it): from then on its export is refused with EBUSY,
    // as gpiolib refuses a line that is requested already.
    void request(int line) { at(line).requested = true; }
    int unexportLine(std::string_view text);
    // chipX/export and chipX/unexport: a hardware offset, kstrtouint()
    // base 0. One export makes the line's files in both views, and either
    // unexport removes both, so these share the legacy ones' state.
    int exportOffset(std::string_view text);
    int unexportOffset(std::string_view text);
    int store(int line, Attribute attribute, std::string_view text);

    std::string show(int line, Attribute attribute) const;
    timespec changed(int line) const { return at(line).changed; }

    // The outside world setting the physical level of an input pin: a
    // negative errno, or whether the change raised the line's interrupt.
    int drive(int line, bool level, DriveResult *result);
    bool physicalLevel(int line) const;

private:
    struct Line
    {
        bool exported = false;
        bool requested = false;
        bool output = false;
        bool activeLow = false;
        // The pin's physical level. As gpio-mockup's line value it is one
        // level whatever the direction: an output switched to input keeps
        // the level it drove until the outside world applies another.
        bool level = false;
        // The level the outside world last applied (gpio-mockup's pull),
        // which a freed line falls back to.
        bool pull = false;
        Edge edge = Edge::None;
        std::uint64_t serial = 0;
        unsigned events = 0;
        timespec changed {};
    };

    Line &at(int line) { return lines[size_t(line - firstLine)]; }
    const Line &at(int line) const { return lines[size_t(line - firstLine)]; }
    static void touch(Line &line);
    int exportAt(int line);
    int unexportAt(int line);

    int firstLine;
    std::vector<Line> lines;
    std::string chipLabel;
    SysfsInterface interfaces;
    ChipKind chipKind;
    std::uint64_t nextSerial = 1;
};

} // namespace kernelmodel
