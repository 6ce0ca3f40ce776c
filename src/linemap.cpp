/*
 * Turns the --lines list and the --chip name into the numbers the widgets bind to, in steps that
 * share the members. parse() checks the text and expands numeric ranges into m_items, keeping
 * names as text; chooseChip() records one chip's base, size and view; resolve() looks the names
 * up, adds the base and fills m_lines. Names wait until resolve() because a chosen chip narrows
 * where they are searched and changes what they become. A step that refuses stores its reason with
 * fail(), and m_lines then keeps the value it had.
 */
#include "linemap.h"

#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace {

const qint64 largestLine = ChipList::largestLine;

QString tooMany(const QString &list)
{
    return QStringLiteral("\"%1\" names more than %2 lines; the panel has %2 widgets (16 lamps, then 8 buttons)")
        .arg(list).arg(LineMap::widgetCount);
}

QString twice(qint64 number, const QString &list)
{
    return QStringLiteral("%1 is given twice in \"%2\"; each line can be bound to one widget only")
        .arg(number).arg(list);
}

// A line's name as --lines takes it: starting with a letter or "_", so
// that no mistyped number ("0x10", "+5") is taken for one.
bool nameLike(const QString &item)
{
    return !item.isEmpty() && (item.at(0).isLetter() || item.at(0) == QLatin1Char('_'));
}

} // namespace

LineMap::LineMap(const QString &classDir)
    : m_chips(classDir),
      m_lines(defaultLines())
{
}

// Marking the copied list as read keeps chips() from calling read() on it.
LineMap::LineMap(const ChipList &chips)
    : m_chips(chips),
      m_chipsRead(true),
      m_lines(defaultLines())
{
}

QVector<int> LineMap::defaultLines()
{
    QVector<int> lines;
    for (int line = 1; line <= widgetCount; ++line)
        lines << line;
    return lines;
}

const ChipList &LineMap::chips() const
{
    // A list of numbers alone needs no chip: parse() never reads them.
    if (!m_chipsRead) {
        // Read once and then kept: m_chosen is an index into this list and chosenChip() points
        // into it, so another read could leave both on the wrong chip.
        m_chips.read();
        m_chipsRead = true;
    }
    return m_chips;
}

bool LineMap::fail(Refusal::Subject subject, const QString &why)
{
    // Success does not clear this, and lookUpNames() may go on after a first lookup that stored a
    // refusal, so it means something only once a public call has returned false.
    m_refusal = {subject, why};
    return false;
}

// Works in two passes: the first checks the items and counts them, the second expands the ranges.
// After a refusal m_items may hold half-made entries, so resolve() must not follow a failed call.
bool LineMap::parse(const QString &list)
{
    m_items.clear();
    m_list = list;
    m_listGiven = true;
    // Whether any chip names its lines decides how a word is treated below, so the chips are read
    // here on first use, whatever the list holds.
    const bool named = std::any_of(chips().chips().begin(), chips().chips().end(),
                                   [](const GpioChip &chip) { return chip.hasNames(); });
    const Refusal::Subject lines = Refusal::Lines;
    if (list.isEmpty())
        return fail(lines, QStringLiteral("the list is empty"));

    // Counted before anything is expanded: "0-2000000000" is one item.
    qint64 count = 0;
    QVector<QPair<qint64, qint64>> ranges;
    for (const QString &item : list.split(QLatin1Char(','))) {
        if (item.isEmpty())
            return fail(lines, QStringLiteral("\"%1\" has an empty item").arg(list));
        // Tested ahead of the dash search, which would split "-5" into an empty text and "5".
        if (item.startsWith(QLatin1Char('-')))
            return fail(lines, QStringLiteral("\"%1\" is negative; line numbers start at 0").arg(item));
        // Looked up on the chips in resolve(), once the chip is chosen.
        // Without names on the chips, a word is what it always was.
        if (nameLike(item) && named) {
            // A range of names counts as one here, since its size is not worked out yet;
            // lookUpNames() counts "GPIO4-GPIO13" as ten.
            count += 1;
            if (count > widgetCount)
                return fail(lines, tooMany(list));
            m_items.append({0, item});
            continue;
        }
        const int dash = item.indexOf(QLatin1Char('-'));
        // A single number becomes a range with equal ends, so "530" and "2-17" share the checks
        // and the expansion below.
        const QString firstText = dash < 0 ? item : item.left(dash);
        const QString lastText = dash < 0 ? item : item.mid(dash + 1);
        qint64 first = 0;
        qint64 last = 0;
        if (!ChipList::parseNumber(firstText, &first) || !ChipList::parseNumber(lastText, &last))
            return fail(lines, QStringLiteral("\"%1\" is neither a line number nor a range "
                                              "(write numbers and ranges such as 2-17,530)").arg(item));
        for (const qint64 number : {first, last}) {
            if (number > largestLine)
                return fail(lines, QStringLiteral("%1 is out of range (line numbers go up to %2)")
                                       .arg(number == first ? firstText : lastText).arg(largestLine));
        }
        if (last < first)
            return fail(lines, QStringLiteral("the range %1 runs backwards").arg(item));
        // "2-17,530,531" counts 16 + 1 + 1 = 18 and passes; "0-23" just fits with 24, and "0-24"
        // is refused.
        count += last - first + 1;
        if (count > widgetCount)
            return fail(lines, tooMany(list));
        ranges.append(qMakePair(first, last));
        // For now the number is an index into ranges, not a line. It holds the range's place among
        // the names, since the order of the list is the order of the widgets.
        m_items.append({qint64(ranges.size() - 1), QString()});
    }
    // Two widgets on one line would fight over it: a button would drive a
    // lamp's line, and its guard watch it.
    QVector<qint64> numbers;
    QVector<Item> items;
    // Replaces each range index by the numbers it stands for. Names pass through unchanged, so a
    // name that meets a number is found later, in lookUpNames().
    for (const Item &item : std::as_const(m_items)) {
        if (!item.name.isEmpty()) {
            items << item;
            continue;
        }
        const auto &range = ranges.at(int(item.number));
        for (qint64 number = range.first; number <= range.second; ++number) {
            if (numbers.contains(number))
                return fail(lines, twice(number, list));
            numbers << number;
            items.append({number, QString()});
        }
    }
    m_items = items;
    return true;
}

// Gathers every match instead of stopping at the first, so that a shared label is refused with the
// names to choose from. *chosen is meant for use only after true; with several matches it holds
// the last.
bool LineMap::chooseLabelled(const QString &name, bool perChipView, const GpioChip **chosen)
{
    QStringList labelled;
    for (const GpioChip &chip : chips().chips()) {
        const bool inView = perChipView ? !chip.perChipName.isEmpty() : chip.hasBase();
        if (inView && !chip.label.isNull() && chip.label == name) {
            labelled << (perChipView ? chip.perChipName : chip.name);
            *chosen = &chip;
        }
    }
    if (labelled.isEmpty())
        return fail(Refusal::Chip, QStringLiteral("no GPIO chip is named or labelled \"%1\" in %2")
                                       .arg(name, chips().classDir()));
    if (labelled.size() > 1)
        return fail(Refusal::Chip, QStringLiteral("%1 GPIO chips are labelled \"%2\" (%3); choose one by "
                                                  "its directory name")
                                       .arg(labelled.size()).arg(name, labelled.join(QStringLiteral(", "))));
    return true;
}

bool LineMap::take(const GpioChip &chip, bool perChipView)
{
    // Refused before anything is recorded, so the chip stays unchosen, as chooseChip() left it.
    if (!chip.fault.isEmpty())
        return fail(Refusal::Chip, chip.fault);
    // Pointer arithmetic gives the index, so chip must be the element inside chips() itself; a
    // copy would give a meaningless number.
    m_chosen = int(&chip - chips().chips().constData());
    m_chipName = perChipView ? chip.perChipName : chip.name;
    m_chipView = perChipView ? chip.perChipName : QString();
    m_chipLabel = chip.label;
    // A base of 0 lets resolve() add it in both views: per chip, offset 17 stays 17.
    m_base = perChipView ? 0 : chip.base;
    m_ngpio = chip.ngpio;
    return true;
}

bool LineMap::chooseChip(const QString &name)
{
    // An earlier choice is dropped first, so after a refusal resolve() works as if no chip had
    // been named.
    m_chipName.clear();
    m_chipView.clear();
    m_chosen = -1;
    if (name.isEmpty())
        return fail(Refusal::Chip, QStringLiteral("the name is empty"));
    if (!chips().hasLegacyInterface())
        return chooseChipView(name);

    // A directory name wins over a label.
    const GpioChip *chosen = nullptr;
    for (const GpioChip &chip : chips().chips()) {
        if (chip.hasBase() && chip.name == name)
            chosen = &chip;
    }
    // Tried only when no directory name matched, and before the labels. A chipX without a base is
    // refused at once, since this view binds by sysfs numbers and they cannot be worked out
    // without one.
    for (const GpioChip &chip : chips().chips()) {
        if (!chosen && chip.perChipName == name) {
            if (!chip.hasBase())
                return fail(Refusal::Chip, QStringLiteral("%1 has no gpiochipN entry in %2 that is surely the "
                                                          "same chip; name it by its label or its gpiochipN")
                                               .arg(name, chips().classDir()));
            chosen = &chip;
        }
    }
    if (!chosen && !chooseLabelled(name, false, &chosen))
        return false;
    return take(*chosen, false);
}

// Without the legacy interface: chipX by its name, by gpiochipX (the name
// of its device and of /dev/gpiochipX) or by its label. Its lines stay
// offsets; there is no base.
bool LineMap::chooseChipView(const QString &name)
{
    static const QRegularExpression deviceName(QStringLiteral("^gpiochip([0-9]+)$"));
    const QRegularExpressionMatch device = deviceName.match(name);
    // "gpiochip2" becomes "chip2", while other names stay as typed. The label search below still
    // gets the name as it was typed.
    const QString wanted = device.hasMatch() ? QStringLiteral("chip") + device.captured(1) : name;
    const GpioChip *chosen = nullptr;
    for (const GpioChip &chip : chips().chips()) {
        if (!chip.perChipName.isEmpty() && chip.perChipName == wanted)
            chosen = &chip;
    }
    if (!chosen && !chooseLabelled(name, true, &chosen))
        return false;
    return take(*chosen, true);
}

QString LineMap::notice() const
{
    if (!m_chipName.isEmpty() || chips().hasLegacyInterface())
        return QString();
    QStringList described;
    QStringList names;
    QStringList labels;
    for (const GpioChip &chip : chips().chips()) {
        if (chip.perChipName.isEmpty())
            continue;
        described << QStringLiteral("%1 (\"%2\", %3 lines)").arg(chip.perChipName, chip.label).arg(chip.ngpio);
        names << chip.perChipName;
        labels << chip.label;
    }
    if (names.isEmpty())
        return QString();
    // The first chip's label, unless another chip shares it.
    const QString first = labels.first();
    // A label with a space would need quoting in a shell, and chooseLabelled() refuses a shared
    // one; in those cases, or with no label, the chipX name is suggested.
    const QString suggested = !first.isEmpty() && !first.contains(QLatin1Char(' ')) && labels.count(first) == 1
        ? first : names.first();
    // The four strings go in through one arg() call, so a "%1" inside a chip's label is not taken
    // for a placeholder.
    return QStringLiteral("%1 has no legacy GPIO numbers (no export file), so %2 cannot be bound; its chips: %3; "
                          "bind offsets on one with --chip, such as --chip %4")
        .arg(chips().classDir(),
             m_listGiven ? QStringLiteral("the lines of --lines") : QStringLiteral("lines 1 to 24"),
             described.join(QStringLiteral(", ")), suggested);
}

bool LineMap::resolve()
{
    QVector<qint64> numbers;
    // Runs even without a list: m_items is then empty and nothing is added.
    if (!lookUpNames(&numbers))
        return false;
    if (!m_listGiven) {
        if (m_chipName.isEmpty()) {
            m_lines = defaultLines();
            return true;
        }
        // These offsets go through the same checks as typed ones. A chip of 24 lines ends at
        // offset 23, so offset 24 is refused below, and the chip is blamed because no list was
        // given.
        for (int offset = 1; offset <= widgetCount; ++offset)
            numbers << offset;
    }

    QVector<int> lines;
    for (const qint64 number : numbers) {
        qint64 line = number;
        if (!m_chipName.isEmpty()) {
            // Kept apart from the next test, whose message would otherwise offer "offsets 0 to
            // -1".
            if (m_ngpio == 0)
                return fail(Refusal::Chip, QStringLiteral("%1 (\"%2\") has no lines").arg(m_chipName, m_chipLabel));
            if (number >= m_ngpio)
                return fail(m_listGiven ? Refusal::Lines : Refusal::Chip,
                            QStringLiteral("offset %1 is past the end of %2 (\"%3\", %4 lines: offsets 0 to %5)")
                                .arg(number).arg(m_chipName, m_chipLabel).arg(m_ngpio).arg(m_ngpio - 1));
            line = m_base + number;
            if (m_chipView.isEmpty() && line > largestLine)
                return fail(Refusal::Lines, QStringLiteral("offset %1 of %2 (base %3) is past line number %4")
                                                .arg(number).arg(m_chipName).arg(m_base).arg(largestLine));
        }
        lines << int(line);
    }
    m_lines = lines;
    return true;
}

const GpioChip *LineMap::chosenChip() const
{
    return m_chosen >= 0 ? &chips().chips().at(m_chosen) : nullptr;
}

// "GPIO4-GPIO13": the two ends' names alike but for their trailing
// numbers; false for anything else.
static bool nameRange(const QString &item, QString *prefix, qint64 *first, qint64 *last)
{
    // The prefix must end in a non-digit, so the second group takes all the trailing digits; at
    // most nine of them always fit a qint64.
    static const QRegularExpression end(QStringLiteral("^(.*[^0-9])([0-9]{1,9})$"));
    // Names may contain dashes themselves, so each dash is tried as the separator. In
    // "PIN-4-PIN-13" the first leaves "PIN", which has no number; the second gives the prefix
    // "PIN-" with 4 and 13.
    for (int dash = item.indexOf(QLatin1Char('-')); dash > 0; dash = item.indexOf(QLatin1Char('-'), dash + 1)) {
        const QRegularExpressionMatch from = end.match(item.left(dash));
        const QRegularExpressionMatch to = end.match(item.mid(dash + 1));
        if (from.hasMatch() && to.hasMatch() && from.captured(1) == to.captured(1)) {
            *prefix = from.captured(1);
            *first = from.captured(2).toLongLong();
            *last = to.captured(2).toLongLong();
            return true;
        }
    }
    return false;
}

// Appends one number for each line, in list order: numbers as they are, names and ranges of names
// through lookUpName().
bool LineMap::lookUpNames(QVector<qint64> *numbers)
{
    bool named = false;
    for (const Item &item : std::as_const(m_items)) {
        if (item.name.isEmpty()) {
            *numbers << item.number;
            continue;
        }
        named = true;
        QString prefix;
        qint64 first = 0;
        qint64 last = 0;
        qint64 number = 0;
        // A name of its own first: a line may be called "GPIO4-GPIO5".
        if (lookUpName(item.name, QString(), &number)) {
            *numbers << number;
            continue;
        }
        // Repeats the search that just failed, this time with the item given, so that a missing
        // line is recorded as a refusal.
        if (!nameRange(item.name, &prefix, &first, &last))
            return lookUpName(item.name, item.name, &number);
        if (last < first)
            return fail(Refusal::Lines, QStringLiteral("the range %1 runs backwards").arg(item.name));
        // Tested before the loop, as the ends may lie hundreds of millions apart. "GPIO4-GPIO13"
        // adds 13 - 4 + 1 = 10.
        if (numbers->size() + (last - first + 1) > widgetCount)
            return fail(Refusal::Lines, tooMany(m_list));
        for (qint64 suffix = first; suffix <= last; ++suffix) {
            if (!lookUpName(prefix + QString::number(suffix), item.name, &number))
                return false;
            *numbers << number;
        }
    }
    // parse() has already checked the count and the duplicates of a list without names.
    if (!named)
        return true;
    // Items after a range are not counted in the loop: "GPIO1-GPIO24,5" passes the range test with
    // 24 and reaches 25 here.
    if (numbers->size() > widgetCount)
        return fail(Refusal::Lines, tooMany(m_list));
    // Different spellings can meet once looked up: with no chip chosen and a base of 512, a GPIO17
    // at offset 17 and the number 529 are the same line.
    for (int i = 0; i < numbers->size(); ++i) {
        if (numbers->indexOf(numbers->at(i)) < i)
            return fail(Refusal::Lines, twice(numbers->at(i), m_list));
    }
    return true;
}

// The line called `name`, as a sysfs number, or an offset on the chosen
// chip. With `item` empty, false says only that there is no such line;
// else false refuses `item` for it.
bool LineMap::lookUpName(const QString &name, const QString &item, qint64 *number)
{
    // All matches are collected, because a name found on two chips, or twice on one, must be
    // refused rather than settled by the order of the chips.
    QVector<QPair<const GpioChip *, GpioLine>> found;
    for (const GpioChip &chip : chips().chips()) {
        // Compared by address, which works because chosenChip() points into the same list.
        if (m_chosen >= 0 && &chip != chosenChip())
            continue;
        for (const GpioLine &line : chip.lines) {
            if (line.name == name)
                found.append(qMakePair(&chip, line));
        }
    }
    if (found.isEmpty()) {
        if (item.isEmpty())
            return false;
        const GpioChip *chosen = chosenChip();
        return fail(Refusal::Lines, QStringLiteral("no line is named \"%1\" on %2")
                                        .arg(name, chosen ? QStringLiteral("%1 (\"%2\")").arg(m_chipName, m_chipLabel)
                                                          : QStringLiteral("any GPIO chip here")));
    }
    if (found.size() > 1) {
        QStringList where;
        for (const auto &line : found)
            where << QStringLiteral("%1 offset %2").arg(line.first->name).arg(line.second.offset);
        return fail(Refusal::Lines, QStringLiteral("\"%1\" names %2 lines (%3); choose the chip, or the line by "
                                                   "its number").arg(name).arg(found.size())
                                        .arg(where.join(QStringLiteral(", "))));
    }
    const GpioChip &chip = *found.first().first;
    const GpioLine &line = found.first().second;
    // A line exported through sysfs is used by "sysfs": the panel's own
    // way in, not a driver's.
    if (line.used && line.consumer != QLatin1String("sysfs"))
        return fail(Refusal::Lines, QStringLiteral("\"%1\" (offset %2 of %3) is used by %4; the panel does not "
                                                   "drive or watch a line that a driver holds")
                                        .arg(name).arg(line.offset).arg(chip.name,
                                             line.consumer.isEmpty() ? QStringLiteral("the kernel")
                                                                     : QLatin1Char('"') + line.consumer + QLatin1Char('"')));
    // resolve() adds the chosen chip's base afterwards; adding it here too would count it twice.
    if (m_chosen >= 0) {
        *number = line.offset;
        return true;
    }
    // With no chip chosen, resolve() takes the number as it is, so the base has to be added here
    // (512 + 17 = 529), and a chip without one cannot give a number.
    if (!chip.hasBase())
        return fail(Refusal::Lines, QStringLiteral("\"%1\" is on %2, which has no legacy GPIO numbers; choose "
                                                   "that chip").arg(name, chip.name));
    *number = chip.base + line.offset;
    return true;
}
