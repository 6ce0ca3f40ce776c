/*
 * Turns a list of line numbers and an optional chip name into the numbers that the panel's widgets
 * bind to. parse() checks and expands the list, chooseChip() finds the chip's directory and reads
 * its base and size, and resolve() combines the two into m_lines. The first two share only
 * m_error, so they can run in either order, but resolve() comes after both. A step that fails puts
 * its reason in m_error and returns false, and m_lines changes only when resolve() succeeds.
 * Whether the class directory has an export file decides if a chip's lines become sysfs numbers or
 * stay offsets.
 */
#include "linemap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <climits>

namespace {

// Held in 64 bits so that comparisons and base-plus-offset sums are done before anything is
// narrowed to int.
const qint64 largestLine = INT_MAX;

// Digits only: no sign, no spaces, no hexadecimal. Stops counting once the
// number is past any line number, so that no length of digits overflows.
bool parseNumber(const QString &text, qint64 *number)
{
    if (text.isEmpty())
        return false;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        // With value at most 2147483647 here, the product and digit stay within 64 bits. Later
        // digits are still checked but no longer added, so 99999999999 comes back as 9999999999: a
        // result above largestLine means only "too large", and callers compare it with that limit.
        if (value <= largestLine)
            value = value * 10 + (c.unicode() - '0');
    }
    *number = value;
    return true;
}

// The first line of a small sysfs attribute, without its newline.
bool readAttribute(const QString &path, QString *text)
{
    // When the file cannot be opened, text keeps what it held; legacyEntryOf() and notice() count
    // on this and go on with empty strings.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A label can be as long as the kernel's page: a name must match it
    // whole, not its first 255 bytes.
    QByteArray line = file.readLine(4097);
    if (line.endsWith('\n'))
        line.chop(1);
    *text = QString::fromLocal8Bit(line);
    return true;
}

const QRegularExpression &legacyChipEntry()
{
    static const QRegularExpression pattern(QStringLiteral("^gpiochip[0-9]+$"));
    return pattern;
}

const QRegularExpression &chipViewEntry()
{
    // The captured digits are the X of chipX, from which legacyEntryOf() builds the device name.
    static const QRegularExpression pattern(QStringLiteral("^chip([0-9]+)$"));
    return pattern;
}

} // namespace

// Paths are made by plain concatenation throughout, so the directory has to end in a slash.
LineMap::LineMap(const QString &classDir)
    : m_classDir(classDir.endsWith(QLatin1Char('/')) ? classDir : classDir + QLatin1Char('/')),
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

// The false result lets a caller record the reason and leave in one statement. A later success
// does not clear m_error, so it has meaning only after a false return.
bool LineMap::fail(const QString &why)
{
    m_error = why;
    return false;
}

// Works in two passes: the first checks and counts every item, the second expands the ranges and
// looks for duplicates. A false return can leave m_numbers empty or partly filled.
bool LineMap::parse(const QString &list)
{
    m_numbers.clear();
    m_listGiven = true;
    if (list.isEmpty())
        return fail(QStringLiteral("--lines: the list is empty"));

    // Counted before anything is expanded: "0-2000000000" is one item.
    qint64 count = 0;
    QVector<QPair<qint64, qint64>> ranges;
    // Splitting keeps empty parts, so "1,,2" and "1," both reach the empty-item refusal.
    for (const QString &item : list.split(QLatin1Char(','))) {
        if (item.isEmpty())
            return fail(QStringLiteral("--lines: \"%1\" has an empty item").arg(list));
        // Comes before the search for a dash, since "-3" would otherwise look like a range without
        // a start and get a less telling message.
        if (item.startsWith(QLatin1Char('-')))
            return fail(QStringLiteral("--lines: \"%1\" is negative; line numbers start at 0").arg(item));
        const int dash = item.indexOf(QLatin1Char('-'));
        // A single number is handled as a range with equal ends. The split is at the first dash,
        // so "2-5-9" gives "2" and "5-9", and parseNumber() refuses the second; "5-" leaves an
        // empty end, refused too.
        const QString firstText = dash < 0 ? item : item.left(dash);
        const QString lastText = dash < 0 ? item : item.mid(dash + 1);
        qint64 first = 0;
        qint64 last = 0;
        if (!parseNumber(firstText, &first) || !parseNumber(lastText, &last))
            return fail(QStringLiteral("--lines: \"%1\" is neither a line number nor a range "
                                       "(write numbers and ranges such as 2-17,530)").arg(item));
        // The message quotes the typed text, because parseNumber() may have stopped counting
        // before the full value.
        for (const qint64 number : {first, last}) {
            if (number > largestLine)
                return fail(QStringLiteral("--lines: %1 is out of range (line numbers go up to %2)")
                                .arg(number == first ? firstText : lastText).arg(largestLine));
        }
        if (last < first)
            return fail(QStringLiteral("--lines: the range %1 runs backwards").arg(item));
        // Both ends count: "1-16,20-28" makes 16 + 9 = 25 and is refused. The test after each item
        // keeps the sum small.
        count += last - first + 1;
        if (count > widgetCount)
            return fail(QStringLiteral("--lines: \"%1\" names more than %2 lines; the panel has "
                                       "%2 widgets (16 lamps, then 8 buttons)").arg(list).arg(widgetCount));
        ranges.append(qMakePair(first, last));
    }
    // Two widgets on one line would fight over it: a button would drive a
    // lamp's line, and its guard watch it.
    for (const auto &range : ranges) {
        // The order of the list is kept, as it decides which widget gets which line: "2-3,1" gives
        // 2, 3, 1.
        for (qint64 number = range.first; number <= range.second; ++number) {
            if (m_numbers.contains(number))
                return fail(QStringLiteral("--lines: %1 is given twice in \"%2\"; each line can be bound "
                                           "to one widget only").arg(number).arg(list));
            m_numbers << number;
        }
    }
    return true;
}

bool LineMap::hasLegacyInterface() const
{
    return QFileInfo::exists(m_classDir + QStringLiteral("export"));
}

// Only entries of the class directory that match the pattern are looked
// at, so a name never becomes a path of its own: "../x" is just a label
// that no chip has.
QStringList LineMap::entries(const QString &pattern) const
{
    // The argument is a bare prefix, and the expression then drops names such as "chipset".
    // Sorting is by name, so chip10 comes before chip2.
    const QRegularExpression &match = pattern == QLatin1String("gpiochip") ? legacyChipEntry() : chipViewEntry();
    QStringList result;
    for (const QString &entry : QDir(m_classDir).entryList({pattern + QLatin1Char('*')},
                                                            QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                                                            QDir::Name)) {
        if (match.match(entry).hasMatch())
            result << entry;
    }
    return result;
}

// The gpiochipN of the chip whose per-chip entry is chipX. On the kernel
// both are entries of the chip's device, gpiochipX, and lead there; where
// they are plain directories, the one legacy entry of the same label and
// size is the chip's.
QString LineMap::legacyEntryOf(const QString &chipView) const
{
    const QString device = QStringLiteral("gpiochip") + chipViewEntry().match(chipView).captured(1);
    QString label, ngpio;
    readAttribute(m_classDir + chipView + QStringLiteral("/label"), &label);
    readAttribute(m_classDir + chipView + QStringLiteral("/ngpio"), &ngpio);
    QStringList alike;
    for (const QString &entry : entries(QStringLiteral("gpiochip"))) {
        const QString real = QFileInfo(m_classDir + entry).canonicalFilePath();
        // Going up two levels from a resolved path ending in gpiochip0/gpio/gpiochip512 leaves the
        // one ending in gpiochip0, the device. This match wins at once over any gathered by label
        // and size.
        if (QFileInfo(QFileInfo(real).path()).path().endsWith(QLatin1Char('/') + device))
            return entry;
        QString otherLabel, otherNgpio;
        if (readAttribute(m_classDir + entry + QStringLiteral("/label"), &otherLabel) && otherLabel == label
            && readAttribute(m_classDir + entry + QStringLiteral("/ngpio"), &otherNgpio) && otherNgpio == ngpio)
            alike << entry;
    }
    // Two or more look-alikes give an empty result, and chooseChip() then refuses rather than pick
    // one.
    return alike.size() == 1 ? alike.first() : QString();
}

// An exact name ends the search, so it wins over any label. The labelled list may then be
// incomplete, and the callers use it only when no name matched.
QString LineMap::entryNamed(const QString &pattern, const QString &wanted, const QString &label,
                            QStringList *labelled) const
{
    for (const QString &entry : entries(pattern)) {
        if (entry == wanted)
            return entry;
        QString entryLabel;
        if (readAttribute(m_classDir + entry + QStringLiteral("/label"), &entryLabel) && entryLabel == label)
            *labelled << entry;
    }
    return QString();
}

bool LineMap::chooseLabelled(const QString &name, const QStringList &labelled, QString *chosen)
{
    if (labelled.isEmpty())
        return fail(QStringLiteral("--chip: no GPIO chip is named or labelled \"%1\" in %2")
                        .arg(name, m_classDir));
    if (labelled.size() > 1)
        return fail(QStringLiteral("--chip: %1 GPIO chips are labelled \"%2\" (%3); choose one by "
                                   "its directory name").arg(labelled.size()).arg(name, labelled.join(QStringLiteral(", "))));
    *chosen = labelled.first();
    return true;
}

// Tries the gpiochipN name, then the chipX name, then the label. The old choice is cleared first,
// and the new one is stored only after every attribute has been read and checked, so a failure
// leaves no chip chosen.
bool LineMap::chooseChip(const QString &name)
{
    m_chipName.clear();
    m_chipView.clear();
    if (name.isEmpty())
        return fail(QStringLiteral("--chip: the name is empty"));
    if (!hasLegacyInterface())
        return chooseChipView(name);

    QStringList labelled;
    QString chosen = entryNamed(QStringLiteral("gpiochip"), name, name, &labelled);
    if (chosen.isEmpty() && chipViewEntry().match(name).hasMatch()
        && entries(QStringLiteral("chip")).contains(name)) {
        chosen = legacyEntryOf(name);
        if (chosen.isEmpty())
            return fail(QStringLiteral("--chip: %1 has no gpiochipN entry in %2 that is surely the same chip; "
                                       "name it by its label or its gpiochipN").arg(name, m_classDir));
    }
    if (chosen.isEmpty() && !chooseLabelled(name, labelled, &chosen))
        return false;

    const QString dir = m_classDir + chosen + QLatin1Char('/');
    QString label, base, ngpio;
    if (!readAttribute(dir + QStringLiteral("label"), &label) || !readAttribute(dir + QStringLiteral("base"), &base)
        || !readAttribute(dir + QStringLiteral("ngpio"), &ngpio))
        return fail(QStringLiteral("--chip: cannot read the label, base and ngpio of %1").arg(dir));
    // A base of "-1" fails here, as parseNumber() takes digits only. An ngpio of 0 passes and is
    // refused in resolve().
    qint64 baseNumber = 0;
    qint64 count = 0;
    if (!parseNumber(base, &baseNumber) || !parseNumber(ngpio, &count) || baseNumber > largestLine
        || count > largestLine)
        return fail(QStringLiteral("--chip: %1 gives base \"%2\" and ngpio \"%3\", which are not line counts")
                        .arg(chosen, base, ngpio));
    m_chipName = chosen;
    m_chipLabel = label;
    m_base = baseNumber;
    m_ngpio = count;
    return true;
}

// Without the legacy interface: chipX by its name, by gpiochipX (the name
// of its device and of /dev/gpiochipX) or by its label. Its lines stay
// offsets; there is no base.
bool LineMap::chooseChipView(const QString &name)
{
    static const QRegularExpression deviceName(QStringLiteral("^gpiochip([0-9]+)$"));
    const QRegularExpressionMatch device = deviceName.match(name);
    // "gpiochip3" looks for the entry chip3, while labels are still compared with the name as
    // given.
    const QString wanted = device.hasMatch() ? QStringLiteral("chip") + device.captured(1) : name;
    QStringList labelled;
    QString chosen = entryNamed(QStringLiteral("chip"), wanted, name, &labelled);
    if (chosen.isEmpty() && !chooseLabelled(name, labelled, &chosen))
        return false;
    const QString dir = m_classDir + chosen + QLatin1Char('/');
    QString label, ngpio;
    qint64 count = 0;
    if (!readAttribute(dir + QStringLiteral("label"), &label) || !readAttribute(dir + QStringLiteral("ngpio"), &ngpio))
        return fail(QStringLiteral("--chip: cannot read the label and ngpio of %1").arg(dir));
    if (!parseNumber(ngpio, &count) || count > largestLine)
        return fail(QStringLiteral("--chip: %1 gives ngpio \"%2\", which is not a line count").arg(chosen, ngpio));
    m_chipName = chosen;
    // A non-empty m_chipView marks the lines as offsets, and the zero base makes the addition in
    // resolve() leave them unchanged.
    m_chipView = chosen;
    m_chipLabel = label;
    m_base = 0;
    m_ngpio = count;
    return true;
}

QString LineMap::notice() const
{
    if (!m_chipName.isEmpty() || hasLegacyInterface())
        return QString();
    const QStringList chips = entries(QStringLiteral("chip"));
    if (chips.isEmpty())
        return QString();
    QStringList described;
    QStringList labels;
    for (const QString &entry : chips) {
        QString label, ngpio;
        readAttribute(m_classDir + entry + QStringLiteral("/label"), &label);
        readAttribute(m_classDir + entry + QStringLiteral("/ngpio"), &ngpio);
        described << QStringLiteral("%1 (\"%2\", %3 lines)").arg(entry, label, ngpio);
        labels << label;
    }
    // The first chip's label, unless another chip shares it.
    const QString first = labels.first();
    // A label with a space would need quoting in the suggested command, and a shared one would be
    // refused by chooseLabelled(); the entry name serves in those cases.
    const QString suggested = !first.isEmpty() && !first.contains(QLatin1Char(' ')) && labels.count(first) == 1
        ? first : chips.first();
    return QStringLiteral("%1 has no legacy GPIO numbers (no export file), so %2 cannot be bound; its chips: %3; "
                          "bind offsets on one with --chip, such as --chip %4")
        .arg(m_classDir, m_listGiven ? QStringLiteral("the lines of --lines") : QStringLiteral("lines 1 to 24"),
             described.join(QStringLiteral(", ")), suggested);
}

bool LineMap::resolve()
{
    // Works on a copy, so the offsets filled in below never pass for a given list.
    QVector<qint64> numbers = m_numbers;
    if (!m_listGiven) {
        if (m_chipName.isEmpty()) {
            m_lines = defaultLines();
            return true;
        }
        // Offsets start at 1 here too, so a chip needs at least 25 lines: with an ngpio of 24,
        // offset 24 is already past the end.
        for (int offset = 1; offset <= widgetCount; ++offset)
            numbers << offset;
    }

    QVector<int> lines;
    for (const qint64 number : numbers) {
        qint64 line = number;
        if (!m_chipName.isEmpty()) {
            // Tested ahead of the range check, whose message would otherwise speak of offsets 0 to
            // -1.
            if (m_ngpio == 0)
                return fail(QStringLiteral("--chip: %1 (\"%2\") has no lines").arg(m_chipName, m_chipLabel));
            if (number >= m_ngpio)
                return fail(QStringLiteral("%1: offset %2 is past the end of %3 (\"%4\", %5 lines: "
                                           "offsets 0 to %6)")
                                .arg(m_listGiven ? QStringLiteral("--lines") : QStringLiteral("--chip"))
                                .arg(number).arg(m_chipName, m_chipLabel).arg(m_ngpio).arg(m_ngpio - 1));
            line = m_base + number;
            if (m_chipView.isEmpty() && line > largestLine)
                return fail(QStringLiteral("--lines: offset %1 of %2 (base %3) is past line number %4")
                                .arg(number).arg(m_chipName).arg(m_base).arg(largestLine));
        }
        lines << int(line);
    }
    m_lines = lines;
    return true;
}
