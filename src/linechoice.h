#ifndef LINECHOICE_H
#define LINECHOICE_H

#include "chiplist.h"
#include "lineconfig.h"

#include <QString>
#include <QVector>

// Which lines the panel binds: those of the command line's --chip and
// --lines, or else the configuration files' choice, or else lines 1 to 24,
// with one added line where they cannot be bound as chosen.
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

    // With a source of line info, lines may be chosen by their names, and
    // lineNames() tells them.
    explicit LineChoice(const QString &classDir = QStringLiteral("/sys/class/gpio/"),
                        const LineInfoSource *lineInfo = nullptr);

    // Reads the files (none for --no-config) and chooses; false, with
    // error(), for a refusal: nothing may be bound then.
    bool choose(const Options &options, const QVector<LineConfig::File> &files);

    QVector<int> lines() const { return m_lines; }
    // The name of each of lines() where its chip's device gives one, else
    // an empty string.
    QStringList lineNames() const;
    QString error() const { return m_error; }
    // "chipX" when the lines are bound through the per-chip interface
    // (LineMap::chipEntry()), else empty.
    QString chipEntry() const { return m_chipEntry; }
    // Without "gpiopanel: "; empty but where the kernel has no legacy
    // numbers and no chip was chosen (LineMap::notice()), or where lines 1
    // to 24 were left chosen and no chip has them all.
    QString notice() const { return m_notice; }

private:
    QString m_classDir;
    const LineInfoSource *m_lineInfo;
    ChipList m_chips;
    QVector<int> m_lines;
    QString m_error;
    QString m_chipEntry;
    QString m_notice;
};

#endif // LINECHOICE_H
