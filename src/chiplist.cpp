/*
 * Builds the list of GPIO chips from the sysfs class directory and joins the two entries one chip
 * can have there. read() comes first and fills m_chips; readLines() then adds what the character
 * devices say, and the describing methods turn the result into text. A chip with unreadable or odd
 * attributes stays in the list with its fault set, so one bad entry does not hide the others.
 */
#include "chiplist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

// The first line of a small sysfs attribute, without its newline; a null
// string when it cannot be read. A label can be as long as the kernel's
// page: it is listed, and matched, whole.
QString attribute(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray line = file.readLine(4097);
    if (line.endsWith('\n'))
        line.chop(1);
    return QString::fromLocal8Bit(line);
}

// -1 for text that is not a count.
qint64 count(const QString &text)
{
    // An attribute that could not be read arrives as a null string, which parseNumber() refuses as
    // empty, so it gives -1 too.
    qint64 value = 0;
    return ChipList::parseNumber(text, &value) ? value : -1;
}

// Only entries of the class directory that match the pattern are looked
// at, so a name given by a user never becomes a path of its own.
QStringList entries(const QString &dir, const QRegularExpression &pattern)
{
    QStringList matching;
    const QStringList all = QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : all) {
        if (pattern.match(entry).hasMatch())
            matching << entry;
    }
    return matching;
}

// The pattern must have the digits as its first group. An entry that does not match gives -1,
// since its captured text is empty.
qint64 suffixNumber(const QString &entry, const QRegularExpression &pattern)
{
    return count(pattern.match(entry).captured(1));
}

// Sysfs makes both of a chip's entries in the class directory links to
// devices below the same GPIO device; a filesystem of plain directories
// (the emulated board) has no such links.
QString deviceOf(const QString &entryPath)
{
    const QFileInfo info(entryPath);
    if (!info.isSymLink())
        return QString();
    // The last part of the target differs between the two entries (gpiochip512 and chip0), so the
    // directory above it is what can be compared. A link that leads nowhere has no canonical path
    // and counts as no link.
    const QString target = info.canonicalFilePath();
    return target.isEmpty() ? QString() : QFileInfo(target).path();
}

QString quoted(const QString &label)
{
    // Only a null label is unreadable; an empty one that was read is shown as a pair of quotes.
    return label.isNull() ? QStringLiteral("(label unreadable)") : QLatin1Char('"') + label + QLatin1Char('"');
}

QString span(qint64 first, qint64 count)
{
    // The last number is included: first 512 and count 58 give 512-569.
    return count > 0 ? QStringLiteral("%1-%2").arg(first).arg(first + count - 1) : QStringLiteral("none");
}

} // namespace

ChipList::ChipList(const QString &classDir)
    : m_classDir(classDir.endsWith(QLatin1Char('/')) ? classDir : classDir + QLatin1Char('/'))
{
}

QString ChipList::ranges(QVector<qint64> numbers)
{
    // The list is the method's own copy, so it can be sorted and rid of duplicates here. The runs
    // below need both: 530,515,514,515 becomes 514,515,530 and is written as 514-515,530.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    QStringList items;
    for (int i = 0; i < numbers.size();) {
        int last = i;
        // Moves last to the end of the run that starts at i. A number with no neighbour leaves
        // last at i and is written alone.
        while (last + 1 < numbers.size() && numbers.at(last + 1) == numbers.at(last) + 1)
            ++last;
        items << (last == i ? QString::number(numbers.at(i))
                            : QStringLiteral("%1-%2").arg(numbers.at(i)).arg(numbers.at(last)));
        i = last + 1;
    }
    return items.join(QLatin1Char(','));
}

bool ChipList::parseNumber(const QString &text, qint64 *number)
{
    if (text.isEmpty())
        return false;
    // Works on a local value, so that *number stays untouched when the text is refused.
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        // Digits stop counting once the value is past largestLine, but are still checked. The
        // largest step is 2147483647 * 10 + 9 = 21474836479, far within a qint64.
        if (value <= largestLine)
            value = value * 10 + (c.unicode() - '0');
    }
    *number = value;
    return true;
}

bool ChipList::read()
{
    // Everything from an earlier read goes first, so a failed read leaves no chips, only the
    // error.
    m_chips.clear();
    m_error.clear();
    m_legacy = false;
    const QFileInfo dir(m_classDir);
    if (!dir.isDir()) {
        m_error = QStringLiteral("%1 does not exist: this kernel has no sysfs GPIO interface").arg(m_classDir);
        return false;
    }
    if (!dir.isReadable()) {
        m_error = QStringLiteral("%1 cannot be read").arg(m_classDir);
        return false;
    }
    m_legacy = QFileInfo::exists(m_classDir + QStringLiteral("export"));

    // The anchors keep the three kinds apart: without them chip0 would also be found inside
    // gpiochip0.
    static const QRegularExpression legacyChip(QStringLiteral("^gpiochip([0-9]+)$"));
    static const QRegularExpression perChip(QStringLiteral("^chip([0-9]+)$"));
    static const QRegularExpression line(QStringLiteral("^gpio([0-9]+)$"));

    QVector<GpioChip> legacy;
    // Runs beside legacy, index for index, until the per-chip entries have been paired; that is
    // why legacy is sorted only afterwards.
    QStringList legacyDevices;
    for (const QString &entry : entries(m_classDir, legacyChip)) {
        const QString path = m_classDir + entry + QLatin1Char('/');
        GpioChip chip;
        chip.name = entry;
        chip.label = attribute(path + QStringLiteral("label"));
        const QString base = attribute(path + QStringLiteral("base"));
        const QString ngpio = attribute(path + QStringLiteral("ngpio"));
        chip.base = count(base);
        chip.ngpio = count(ngpio);
        // Null is tested before the numbers, as an unreadable attribute also counts as -1 and
        // would otherwise be reported as a bad number.
        if (chip.label.isNull() || base.isNull() || ngpio.isNull())
            chip.fault = QStringLiteral("cannot read the label, base and ngpio of %1").arg(path);
        else if (chip.base < 0 || chip.ngpio < 0 || chip.base > largestLine || chip.ngpio > largestLine)
            chip.fault = QStringLiteral("%1 gives base \"%2\" and ngpio \"%3\", which are not line counts")
                             .arg(entry, base, ngpio);
        // An unreadable base: the name is the base, as sysfs names it.
        if (chip.base < 0)
            chip.base = suffixNumber(entry, legacyChip);
        // Done after the fault check, which needs the -1. With 0 lines holds() is false for every
        // number, so a chip of unknown size claims no line.
        chip.ngpio = qMax<qint64>(0, chip.ngpio);
        legacy << chip;
        legacyDevices << deviceOf(m_classDir + entry);
    }
    // The legacy interface puts exported lines in the class directory itself, by number, so each
    // is given to the chip whose range holds it: gpio530 goes to a chip with base 512 and 58
    // lines. This needs all legacy chips read first; a line that no chip holds is dropped.
    for (const QString &entry : entries(m_classDir, line)) {
        const qint64 lineNumber = suffixNumber(entry, line);
        for (GpioChip &chip : legacy) {
            if (chip.holds(lineNumber))
                chip.exported << lineNumber;
        }
    }

    QVector<GpioChip> perChipOnly;
    for (const QString &entry : entries(m_classDir, perChip)) {
        const QString path = m_classDir + entry + QLatin1Char('/');
        GpioChip chip;
        chip.name = entry;
        chip.perChipName = entry;
        chip.label = attribute(path + QStringLiteral("label"));
        const QString ngpio = attribute(path + QStringLiteral("ngpio"));
        chip.ngpio = count(ngpio);
        if (chip.label.isNull() || ngpio.isNull())
            chip.fault = QStringLiteral("cannot read the label and ngpio of %1").arg(path);
        else if (chip.ngpio < 0 || chip.ngpio > largestLine)
            chip.fault = QStringLiteral("%1 gives ngpio \"%2\", which is not a line count").arg(entry, ngpio);
        chip.ngpio = qMax<qint64>(0, chip.ngpio);
        // A per-chip entry holds its own exported lines, named by offset. They are used only if
        // the chip stays on its own; a paired chip keeps the numbers found above.
        for (const QString &exported : entries(path, line))
            chip.exported << suffixNumber(exported, line);

        // The legacy entry of the same chip: by device where sysfs links
        // them, or else the one legacy chip with the same label and size.
        int partner = -1;
        const QString device = deviceOf(m_classDir + entry);
        // indexOf() gives -1 when no legacy entry lies below the same device.
        if (!device.isEmpty())
            partner = int(legacyDevices.indexOf(device));
        // Label and size are compared only when there is no link to go by. A linked entry without
        // a legacy partner is a chip of its own, even if another looks the same.
        if (partner < 0 && device.isEmpty()) {
            for (int i = 0; i < legacy.size(); ++i) {
                const GpioChip &candidate = legacy.at(i);
                // Chips already paired are passed over, and an unreadable label matches nothing,
                // not even another unreadable one.
                if (candidate.perChipName.isEmpty() && !candidate.label.isNull() && candidate.label == chip.label
                    && candidate.ngpio == chip.ngpio) {
                    if (partner >= 0) {
                        partner = -1;   // two alike: neither is known to be it
                        break;
                    }
                    partner = i;
                }
            }
        }
        // The legacy entry takes only the chipX name, and the rest of what was read from chipX is
        // dropped. If that legacy entry already has a partner, this one is listed separately
        // instead of replacing it.
        if (partner >= 0 && legacy.at(partner).perChipName.isEmpty())
            legacy[partner].perChipName = entry;
        else
            perChipOnly << chip;
    }

    std::sort(legacy.begin(), legacy.end(),
              [](const GpioChip &a, const GpioChip &b) { return a.base < b.base; });
    // Compares the numbers rather than the names, so chip2 comes before chip10.
    std::sort(perChipOnly.begin(), perChipOnly.end(), [](const GpioChip &a, const GpioChip &b) {
        return suffixNumber(a.name, perChip) < suffixNumber(b.name, perChip);
    });
    // Chips with a base come first, in the order of their line numbers.
    m_chips = legacy + perChipOnly;
    return true;
}

void ChipList::readLines(const LineInfoSource &source)
{
    // The devices are asked once, before the loop over the chips. A failure is kept aside, as it
    // matters only to a chip that finds no device.
    QVector<GpioDeviceInfo> devices;
    QStringList unreadable;
    for (const QString &path : source.devices()) {
        GpioDeviceInfo info;
        QString error;
        if (source.chipInfo(path, &info, &error))
            devices << info;
        else
            unreadable << error;
    }
    for (GpioChip &chip : m_chips) {
        // The kernel's chip info holds 31 bytes of the label.
        const QString label = QString::fromUtf8(chip.label.toUtf8().left(31));
        QVector<GpioDeviceInfo> alike;
        for (const GpioDeviceInfo &device : devices) {
            // Label and size must both agree; a chip whose label could not be read is never
            // matched.
            if (!chip.label.isNull() && device.label == label && device.lines == chip.ngpio)
                alike << device;
        }
        // chipX is the device's own id: /dev/gpiochipX, when it is alike.
        const QString own = chip.perChipName.isEmpty() ? QString() : QStringLiteral("/gpiochip") + chip.perChipName.mid(4);
        for (const GpioDeviceInfo &device : alike) {
            if (!own.isEmpty() && device.path.endsWith(own))
                alike = {device};
        }
        // With more than one device left there is no telling which is the chip's, and a guess
        // could show another chip's line names. The chip keeps its other data and gets the reason
        // instead.
        if (alike.size() > 1) {
            QStringList paths;
            for (const GpioDeviceInfo &device : alike)
                paths << device.path;
            chip.linesFault = QStringLiteral("no line names: %1 have this label and size alike")
                                  .arg(paths.join(QStringLiteral(", ")));
            continue;
        }
        if (alike.isEmpty()) {
            // It may be the device that cannot be read.
            if (!unreadable.isEmpty())
                chip.linesFault = QStringLiteral("no line names: ") + unreadable.first();
            continue;
        }
        QString error;
        // device is set only once all lines are read, so a chip with a device has its complete
        // list. On failure the part already read is cleared.
        if (source.lineInfo(alike.first().path, chip.ngpio, &chip.lines, &error)) {
            chip.device = alike.first().path;
        } else {
            chip.lines.clear();
            chip.linesFault = QStringLiteral("no line names: ") + error;
        }
    }
}

QStringList ChipList::describe() const
{
    QStringList lines;
    for (const GpioChip &chip : m_chips)
        lines << describe(chip);
    return lines;
}

// A chip with a base reads, for example: gpiochip512 "pinctrl-bcm2711" (also chip0): base 512, 58
// lines (512-569), exported: none. Without a base the same size is given as offsets 0-57, and
// exported lines are marked as offsets too.
QString ChipList::describe(const GpioChip &chip)
{
    const QString exported = chip.exported.isEmpty() ? QStringLiteral("none") : ranges(chip.exported);
    if (chip.hasBase()) {
        const QString also = chip.perChipName.isEmpty() ? QString()
                                                        : QStringLiteral(" (also %1)").arg(chip.perChipName);
        return QStringLiteral("%1 %2%3: base %4, %5 lines (%6), exported: %7")
            .arg(chip.name, quoted(chip.label), also)
            .arg(chip.base).arg(chip.ngpio)
            .arg(span(chip.base, chip.ngpio), exported);
    }
    return QStringLiteral("%1 %2: no base (per-chip interface only), %3 lines (offsets %4), exported: %5")
        .arg(chip.name, quoted(chip.label)).arg(chip.ngpio)
        .arg(span(0, chip.ngpio), chip.exported.isEmpty() ? exported : QStringLiteral("offsets ") + exported);
}

QString ChipList::defaultLinesHint() const
{
    QVector<qint64> missing;
    // A line is missing only if no chip holds it. Chips without a base hold no numbers, so where
    // there are only such chips all 24 are missing. With a single chip of base 0 and 16 lines,
    // 16-24 are.
    for (qint64 line = 1; line <= 24; ++line) {
        if (std::none_of(m_chips.begin(), m_chips.end(), [line](const GpioChip &chip) { return chip.holds(line); }))
            missing << line;
    }
    if (missing.isEmpty())
        return QString();

    QStringList chips;
    for (const GpioChip &chip : m_chips) {
        if (chip.hasBase())
            chips << QStringLiteral("%1 %2: %3").arg(chip.name, quoted(chip.label),
                                                     chip.ngpio > 0 ? span(chip.base, chip.ngpio)
                                                                    : QStringLiteral("no lines"));
        else
            chips << QStringLiteral("%1 %2: offsets %3, per-chip interface only")
                         .arg(chip.name, quoted(chip.label), span(0, chip.ngpio));
    }
    // The bracket says what there is instead: the chips found, the error of a failed read, or that
    // the directory has none.
    QString where = chips.join(QStringLiteral(", "));
    if (!m_error.isEmpty())
        where = m_error;
    else if (chips.isEmpty())
        where = QStringLiteral("there is none in %1").arg(m_classDir);
    const QString what = missing.size() == 1 ? QStringLiteral("line %1").arg(missing.first())
                                             : QStringLiteral("lines %1").arg(ranges(missing));
    return QStringLiteral("no GPIO chip here has %1 (%2); choose one with --chip or in gpiopanel.conf")
        .arg(what, where);
}
