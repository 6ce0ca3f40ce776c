#ifndef LINEMAP_H
#define LINEMAP_H

#include "chiplist.h"
#include "refusal.h"

#include <QString>
#include <QStringList>
#include <QVector>

// Which sysfs line each of the panel's widgets binds to, in binder order
// (the sixteen lamps, then the eight buttons). Without a choice these are
// lines 1 to 24. A list such as "2-17,530,531" names sysfs numbers, or,
// once a chip is chosen, offsets within that chip, which its base turns
// into sysfs numbers. Everything is checked here, before the window binds
// anything, so that a mistyped list never reaches a line.
//
// A kernel without the legacy interface (no /sys/class/gpio/export) has no
// sysfs numbers at all, only each chip's chipX: there a chosen chip's lines
// stay offsets, bound through chipX (chipEntry()). Wherever the legacy
// export exists, the legacy numbers are used, since a watch on chipX/gpioY
// never hears of a write through gpioN.
class LineMap
{
public:
    static const int widgetCount = 24;

    // The chips are read from classDir when they are first needed.
    explicit LineMap(const QString &classDir = QStringLiteral("/sys/class/gpio/"));
    // The chips as they were read already.
    explicit LineMap(const ChipList &chips);

    // Each returns false after saying why in refusal().
    // Numbers and ranges, comma-separated; at most widgetCount of them.
    // Where the chips' character devices name their lines, names too
    // (GPIO17) and ranges of names that differ in their trailing number
    // (GPIO4-GPIO13), looked up in resolve().
    bool parse(const QString &list);
    // The chip by its label, its gpiochipN directory name or its chipX
    // one (on the per-chip interface, gpiochipX names chipX, as the
    // character device /dev/gpiochipX does). Call before resolve();
    // without parse(), the offsets are 1 to 24.
    bool chooseChip(const QString &name);
    // Turns what parse() and chooseChip() gave into sysfs numbers, or into
    // offsets on chipEntry().
    bool resolve();

    QVector<int> lines() const { return m_lines; }
    Refusal refusal() const { return m_refusal; }
    // "chipX" when the lines are bound through the per-chip interface,
    // else empty.
    QString chipEntry() const { return m_chipView; }
    // After resolve(): why the lines cannot be bound, on a kernel with only
    // the per-chip interface and no chip chosen; else empty.
    QString notice() const;

    static QVector<int> defaultLines();

private:
    bool fail(Refusal::Subject subject, const QString &why);
    const ChipList &chips() const;
    bool chooseChipView(const QString &name);
    // The one chip labelled `name`, of those with legacy numbers or, on
    // the per-chip view, of those with a chipX; false (and why) when there
    // is none or several.
    bool chooseLabelled(const QString &name, bool perChipView, const GpioChip **chosen);
    bool take(const GpioChip &chip, bool perChipView);

    mutable ChipList m_chips;
    mutable bool m_chipsRead = false;
    // A number, or a name (or a range of names) to look up.
    struct Item
    {
        qint64 number;
        QString name;
    };
    bool lookUpNames(QVector<qint64> *numbers);
    bool lookUpName(const QString &name, const QString &item, qint64 *number);
    const GpioChip *chosenChip() const;

    QVector<Item> m_items;
    int m_chosen = -1;   // in chips()
    QString m_list;
    bool m_listGiven = false;
    QString m_chipName;
    QString m_chipLabel;
    QString m_chipView;
    qint64 m_base = -1;
    qint64 m_ngpio = 0;
    QVector<int> m_lines;
    Refusal m_refusal;
};

#endif // LINEMAP_H
