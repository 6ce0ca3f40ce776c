#ifndef LINECHOICE_H
#define LINECHOICE_H

#include "lineconfig.h"

#include <QString>
#include <QVector>

// Which lines the panel binds: those of the command line's --chip and
// --lines, or else the configuration files' choice, or else lines 1 to 24,
// with the added line that says so where no chip has them.
class LineChoice
{
public:
    struct Options
    {
        bool hasLines = false;
        QString lines;
        bool hasChip = false;
        QString chip;
    };

    explicit LineChoice(const QString &classDir = QStringLiteral("/sys/class/gpio/"));

    // Reads the files (none for --no-config) and chooses; false, with
    // error(), for a refusal: nothing may be bound then.
    bool choose(const Options &options, const QVector<LineConfig::File> &files);

    QVector<int> lines() const { return m_lines; }
    QString error() const { return m_error; }
    // Without "gpiopanel: "; empty unless lines 1 to 24 were left chosen
    // and no chip has them all.
    QString hint() const { return m_hint; }

private:
    QString m_classDir;
    QVector<int> m_lines;
    QString m_error;
    QString m_hint;
};

#endif // LINECHOICE_H
