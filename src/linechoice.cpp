#include "linechoice.h"

#include "chiplist.h"
#include "linemap.h"

LineChoice::LineChoice(const QString &classDir, const LineInfoSource *lineInfo)
    : m_classDir(classDir),
      m_lineInfo(lineInfo),
      m_chips(classDir)
{
}

QStringList LineChoice::lineNames() const
{
    QStringList names;
    for (const int line : m_lines) {
        QString name;
        for (const GpioChip &chip : m_chips.chips()) {
            const bool ours = m_chipEntry.isEmpty() ? chip.holds(line) : chip.perChipName == m_chipEntry;
            const qint64 offset = m_chipEntry.isEmpty() ? line - chip.base : line;
            if (ours && offset >= 0 && offset < chip.lines.size())
                name = chip.lines.at(int(offset)).name;
        }
        names << name;
    }
    return names;
}

bool LineChoice::choose(const Options &options, const QVector<LineConfig::File> &files)
{
    m_error.clear();
    m_chipEntry.clear();
    m_notice.clear();
    // Read once: the files' lines are checked against them, the map looks
    // chips up in them, the hint lists them.
    ChipList &chips = m_chips;
    chips.read();
    if (m_lineInfo)
        chips.readLines(*m_lineInfo);

    // Every file is read, and checked, whatever the command line chooses.
    LineConfig config;
    config.setChips(&chips);
    if (!config.read(files)) {
        m_error = config.error();
        return false;
    }
    LineMap map(chips);
    if (options.hasLines || options.hasChip) {
        if ((options.hasLines && !map.parse(options.lines)) || (options.hasChip && !map.chooseChip(options.chip))
            || !map.resolve()) {
            m_error = map.refusal().asOption();
            return false;
        }
    } else if (config.chosen()) {
        if (!config.apply(&map)) {
            m_error = config.error();
            return false;
        }
    }
    m_lines = map.lines();
    m_chipEntry = map.chipEntry();
    // One line at most: on a kernel without legacy numbers the map says
    // more than that no chip has lines 1 to 24.
    m_notice = map.notice();
    if (m_notice.isEmpty() && !options.hasLines && !options.hasChip && !config.chosen()) {
        // Lines 1 to 24, as ever; but where no chip has them, say so once.
        m_notice = chips.defaultLinesHint();
    }
    return true;
}
