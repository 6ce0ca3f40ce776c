#include "linechoice.h"

#include "chiplist.h"
#include "linemap.h"

LineChoice::LineChoice(const QString &classDir)
    : m_classDir(classDir)
{
}

bool LineChoice::choose(const Options &options, const QVector<LineConfig::File> &files)
{
    m_error.clear();
    m_chipEntry.clear();
    m_notice.clear();
    // Every file is read, and checked, whatever the command line chooses.
    LineConfig config;
    if (!config.read(files)) {
        m_error = config.error();
        return false;
    }

    // Read once: the map looks chips up in it, the hint lists them.
    ChipList chips(m_classDir);
    chips.read();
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
