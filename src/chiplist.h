#ifndef CHIPLIST_H
#define CHIPLIST_H

#include "lineinfo.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <climits>

// The GPIO chips under /sys/class/gpio, as the kernel shows them: the
// legacy gpiochipN entries (N their base), and, since 6.17, the per-chip
// chipX entries (X the device's id, as in /dev/gpiochipX), beside the
// legacy ones or, on a kernel built without them, alone. Where both are
// there they name the same chip once.
struct GpioChip
{
    QString name;          // gpiochipN, or chipX where there is no legacy entry
    QString perChipName;   // chipX, when the kernel has one for this chip
    QString label;         // null when it cannot be read
    qint64 base = -1;      // -1: no legacy numbers (a per-chip entry alone)
    qint64 ngpio = 0;
    // The lines exported now: sysfs numbers, or offsets without a base.
    QVector<qint64> exported;
    // Why the chip's lines cannot be counted on (its label, base or ngpio
    // unreadable or not a number); empty when they can.
    QString fault;
    // After ChipList::readLines(): the chip's character device and what it
    // says of each line, or why there is no telling (one line, for
    // --list-chips); neither where no device is this chip's.
    QString device;
    QVector<GpioLine> lines;
    QString linesFault;

    bool hasNames() const
    {
        return std::any_of(lines.begin(), lines.end(), [](const GpioLine &line) { return !line.name.isEmpty(); });
    }
    bool hasBase() const { return base >= 0; }
    bool holds(qint64 line) const { return hasBase() && line >= base && line < base + ngpio; }
};

class ChipList
{
public:
    // The largest line number the panel binds (sysfs numbers are ints).
    static const qint64 largestLine = INT_MAX;

    explicit ChipList(const QString &classDir = QStringLiteral("/sys/class/gpio/"));

    // False, with error(), when the class directory cannot be listed (a
    // kernel without sysfs GPIO has none).
    bool read();
    // Adds each chip's line info from the character device of the same
    // label and size (and, where the per-chip entry gives it, id). A device
    // that cannot be read gives no names and never a refusal.
    void readLines(const LineInfoSource &source);
    const QVector<GpioChip> &chips() const { return m_chips; }
    QString error() const { return m_error; }
    QString classDir() const { return m_classDir; }
    // The legacy export file is there: lines are bound by their numbers.
    bool hasLegacyInterface() const { return m_legacy; }

    // One line per chip, for --list-chips.
    QStringList describe() const;
    static QString describe(const GpioChip &chip);
    // The added line (without "gpiopanel: ") for a panel started without a
    // choice of lines, when no chip has lines 1 to 24; empty when they are
    // all there.
    QString defaultLinesHint() const;

    // "514-517,530": numbers and ranges, as --lines takes them.
    static QString ranges(QVector<qint64> numbers);
    // Digits only: no sign, no spaces, no hexadecimal. A number past
    // largestLine is given as some number past it, so that no length of
    // digits overflows.
    static bool parseNumber(const QString &text, qint64 *number);

private:
    QString m_classDir;
    QVector<GpioChip> m_chips;
    QString m_error;
    bool m_legacy = false;
};

#endif // CHIPLIST_H
