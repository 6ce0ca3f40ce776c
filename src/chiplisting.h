#ifndef CHIPLISTING_H
#define CHIPLISTING_H

#include "chiplist.h"

#include <QByteArray>
#include <QStringList>

// What --list-chips prints: each chip's line and, where its character
// device names lines, one line for each of them; or the same as one JSON
// document for scripts (--json).
class ChipListing
{
public:
    static QStringList text(const ChipList &chips);
    static QByteArray json(const ChipList &chips);

    // "GPIO14 (526): used by "serial", output": the line's name (or
    // "unnamed"), its sysfs number where the chip has a base, and who
    // holds it.
    static QString describeLine(const GpioChip &chip, const GpioLine &line);
};

#endif // CHIPLISTING_H
