#ifndef LINEMAP_H
#define LINEMAP_H

#include <QString>
#include <QVector>

// Which sysfs line each of the panel's widgets binds to, in binder order
// (the sixteen lamps, then the eight buttons). Without a choice these are
// lines 1 to 24. A list such as "2-17,530,531" names sysfs numbers, or,
// once a chip is chosen, offsets within that chip, which its base turns
// into sysfs numbers. Everything is checked here, before the window binds
// anything, so that a mistyped list never reaches a line.
class LineMap
{
public:
    static const int widgetCount = 24;

    explicit LineMap(const QString &classDir = QStringLiteral("/sys/class/gpio/"));

    // Each returns false after saying why in error().
    // Numbers and ranges, comma-separated; at most widgetCount of them.
    bool parse(const QString &list);
    // The chip by its label or its gpiochipN directory name. Call before
    // resolve(); without parse(), the offsets are 1 to 24.
    bool chooseChip(const QString &name);
    // Turns what parse() and chooseChip() gave into sysfs numbers.
    bool resolve();

    QVector<int> lines() const { return m_lines; }
    QString error() const { return m_error; }

    static QVector<int> defaultLines();

private:
    bool fail(const QString &why);

    QString m_classDir;
    QVector<qint64> m_numbers;
    bool m_listGiven = false;
    QString m_chipName;
    QString m_chipLabel;
    qint64 m_base = -1;
    qint64 m_ngpio = 0;
    QVector<int> m_lines;
    QString m_error;
};

#endif // LINEMAP_H
