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
    m_hint.clear();
    // Every file is read, and checked, whatever the command line chooses.
    LineConfig config;
    if (!config.read(files)) {
        m_error = config.error();
        return false;
    }

    LineMap map(m_classDir);
    if (options.hasLines || options.hasChip) {
        if ((options.hasLines && !map.parse(options.lines)) || (options.hasChip && !map.chooseChip(options.chip))
            || !map.resolve()) {
            m_error = map.error();
            return false;
        }
    } else if (config.chosen()) {
        if (!config.apply(&map)) {
            m_error = config.error();
            return false;
        }
    } else {
        // Lines 1 to 24, as ever; but where no chip has them, say so once.
        ChipList chips(m_classDir);
        chips.read();
        m_hint = chips.defaultLinesHint();
    }
    m_lines = map.lines();
    return true;
}
