#ifndef LINEMAP_H
#define LINEMAP_H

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

    explicit LineMap(const QString &classDir = QStringLiteral("/sys/class/gpio/"));

    // Each returns false after saying why in error().
    // Numbers and ranges, comma-separated; at most widgetCount of them.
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
    QString error() const { return m_error; }
    // "chipX" when the lines are bound through the per-chip interface,
    // else empty.
    QString chipEntry() const { return m_chipView; }
    // After resolve(): why the lines cannot be bound, on a kernel with only
    // the per-chip interface and no chip chosen; else empty.
    QString notice() const;

    static QVector<int> defaultLines();

private:
    bool fail(const QString &why);
    bool hasLegacyInterface() const;
    QStringList entries(const QString &pattern) const;
    bool chooseChipView(const QString &name);
    // The entry (of those `pattern` lists) named `wanted`; else empty, with
    // those before it labelled `label` added to `labelled`.
    QString entryNamed(const QString &pattern, const QString &wanted, const QString &label,
                       QStringList *labelled) const;
    // The one chip labelled `name` of `labelled`, or false (and why) when
    // there is none or several.
    bool chooseLabelled(const QString &name, const QStringList &labelled, QString *chosen);
    QString legacyEntryOf(const QString &chipView) const;

    QString m_classDir;
    QVector<qint64> m_numbers;
    bool m_listGiven = false;
    QString m_chipName;
    QString m_chipLabel;
    QString m_chipView;
    qint64 m_base = -1;
    qint64 m_ngpio = 0;
    QVector<int> m_lines;
    QString m_error;
};

#endif // LINEMAP_H
