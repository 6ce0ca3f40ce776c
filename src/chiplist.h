#ifndef CHIPLIST_H
#define CHIPLIST_H

#include <QString>
#include <QStringList>
#include <QVector>

// The GPIO chips under /sys/class/gpio, as the kernel shows them: the
// legacy gpiochipN entries (N their base), and, since 6.17, the per-chip
// chipX entries (X the device's id, as in /dev/gpiochipX), beside the
// legacy ones or, on a kernel built without them, alone. Where both are
// there they name the same chip once.
struct GpioChip
{
    QString name;          // gpiochipN, or chipX where there is no legacy entry
    QString perChipName;   // chipX, when the kernel has one for this chip
    QString label;
    qint64 base = -1;      // -1: no legacy numbers (a per-chip entry alone)
    qint64 ngpio = 0;
    // The lines exported now: sysfs numbers, or offsets without a base.
    QVector<qint64> exported;

    bool hasBase() const { return base >= 0; }
    bool holds(qint64 line) const { return hasBase() && line >= base && line < base + ngpio; }
};

class ChipList
{
public:
    explicit ChipList(const QString &classDir = QStringLiteral("/sys/class/gpio/"));

    // False, with error(), when the class directory cannot be listed (a
    // kernel without sysfs GPIO has none).
    bool read();
    QVector<GpioChip> chips() const { return m_chips; }
    QString error() const { return m_error; }

    // One line per chip, for --list-chips.
    QStringList describe() const;
    // The added line (without "gpiopanel: ") for a panel started without a
    // choice of lines, when no chip has lines 1 to 24; empty when they are
    // all there.
    QString defaultLinesHint() const;

    // "514-517,530": numbers and ranges, as --lines takes them.
    static QString ranges(QVector<qint64> numbers);

private:
    QString m_classDir;
    QVector<GpioChip> m_chips;
    QString m_error;
};

#endif // CHIPLIST_H
