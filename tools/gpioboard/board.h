// The board's GPIO lines and the answers the kernel's sysfs GPIO driver
// gives for them. Nothing here touches a file: the filesystem in main.cpp
// only translates paths and calls into this model.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace gpioboard {

enum class Attribute { Direction, Value, Edge, ActiveLow };
enum class Edge { None, Rising, Falling, Both };

// Parses like the kernel's kstrtol(text, 0, ...): optional sign, 0x for
// hexadecimal, a leading 0 for octal, one trailing newline, nothing else.
// Returns 0, -EINVAL or -ERANGE.
int parseKernelLong(std::string_view text, long *result);

// The kernel's sysfs_streq(): equal, allowing one trailing newline.
bool sysfsEqual(std::string_view text, std::string_view word);

bool attributeByName(std::string_view name, Attribute *attribute);
const char *attributeName(Attribute attribute);

class Board
{
public:
    // Lines are numbered first..first+count-1.
    Board(int first, int count);

    int first() const { return firstLine; }
    int last() const { return firstLine + int(lines.size()) - 1; }
    bool has(int line) const { return line >= first() && line <= last(); }
    bool isExported(int line) const { return has(line) && at(line).exported; }
    std::vector<int> exportedLines() const;

    // Each returns 0 or a negative errno, as the kernel's store() does.
    int exportLine(std::string_view text);
    int unexportLine(std::string_view text);
    int store(int line, Attribute attribute, std::string_view text);

    std::string show(int line, Attribute attribute) const;
    timespec changed(int line) const { return at(line).changed; }

    // The outside world setting the physical level of an input pin.
    int drive(int line, bool level);
    bool physicalLevel(int line) const;

private:
    struct Line
    {
        bool exported = false;
        bool output = false;
        bool activeLow = false;
        bool outputLevel = false;   // physical level the board drives
        bool externalLevel = false; // physical level applied from outside
        Edge edge = Edge::None;
        timespec changed {};
    };

    Line &at(int line) { return lines[size_t(line - firstLine)]; }
    const Line &at(int line) const { return lines[size_t(line - firstLine)]; }
    static void touch(Line &line);

    int firstLine;
    std::vector<Line> lines;
};

} // namespace gpioboard
