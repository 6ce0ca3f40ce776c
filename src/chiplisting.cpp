/*
 * Turns a ChipList that has already been read into the two forms of the listing, without reading
 * anything from the system itself. The text form shows single lines only for a chip that has at
 * least one named line, while the JSON form gives all that were read. Both walk the chips in the
 * list's own order.
 */
#include "chiplisting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString ChipListing::describeLine(const GpioChip &chip, const GpioLine &line)
{
    QString text = line.name.isEmpty() ? QStringLiteral("unnamed") : line.name;
    // The offset counts from the chip's base: with base 512, offset 14 is number 526.
    if (chip.hasBase())
        text += QStringLiteral(" (%1)").arg(chip.base + line.offset);
    // The direction is told only for a line in use; the JSON form gives it for unused lines too.
    if (line.used) {
        text += line.consumer.isEmpty() ? QStringLiteral(": used")
                                        : QStringLiteral(": used by \"%1\"").arg(line.consumer);
        text += line.output ? QStringLiteral(", output") : QStringLiteral(", input");
    }
    if (line.activeLow)
        text += QStringLiteral(", active low");
    return text;
}

QStringList ChipListing::text(const ChipList &chips)
{
    QStringList lines;
    for (const GpioChip &chip : chips.chips()) {
        lines << ChipList::describe(chip);
        // A chip whose lines have no names is listed as it always was.
        if (chip.hasNames()) {
            // One named line is enough for all of the chip's lines to follow, the others as
            // unnamed.
            for (const GpioLine &line : chip.lines)
                lines << QStringLiteral("  %1: %2").arg(line.offset).arg(describeLine(chip, line));
        } else if (!chip.linesFault.isEmpty()) {
            // A chip that matched no device may have neither names nor a fault, and then its own
            // line stands alone.
            lines << QStringLiteral("  ") + chip.linesFault;
        }
    }
    return lines;
}

// The keys are the same for every chip and every line, with null for what is unknown or does not
// apply, so a script need not test whether a key is there.
QByteArray ChipListing::json(const ChipList &chips)
{
    QJsonArray list;
    for (const GpioChip &chip : chips.chips()) {
        QJsonObject object;
        object.insert(QStringLiteral("name"), chip.name);
        object.insert(QStringLiteral("perChipName"),
                      chip.perChipName.isEmpty() ? QJsonValue() : QJsonValue(chip.perChipName));
        object.insert(QStringLiteral("label"), chip.label.isNull() ? QJsonValue() : QJsonValue(chip.label));
        // A double holds whole numbers exactly up to 2^53, well beyond what parseNumber() can
        // return.
        object.insert(QStringLiteral("base"), chip.hasBase() ? QJsonValue(double(chip.base)) : QJsonValue());
        object.insert(QStringLiteral("ngpio"), double(chip.ngpio));
        QJsonArray exported;
        // These are sysfs numbers when the chip has a base and offsets when base is null.
        for (const qint64 number : chip.exported)
            exported.append(double(number));
        object.insert(QStringLiteral("exported"), exported);
        object.insert(QStringLiteral("device"), chip.device.isEmpty() ? QJsonValue() : QJsonValue(chip.device));
        QJsonArray lines;
        for (const GpioLine &line : chip.lines) {
            QJsonObject entry;
            entry.insert(QStringLiteral("offset"), double(line.offset));
            entry.insert(QStringLiteral("number"),
                         chip.hasBase() ? QJsonValue(double(chip.base + line.offset)) : QJsonValue());
            entry.insert(QStringLiteral("name"), line.name.isEmpty() ? QJsonValue() : QJsonValue(line.name));
            entry.insert(QStringLiteral("consumer"),
                         line.consumer.isEmpty() ? QJsonValue() : QJsonValue(line.consumer));
            entry.insert(QStringLiteral("used"), line.used);
            entry.insert(QStringLiteral("output"), line.output);
            entry.insert(QStringLiteral("activeLow"), line.activeLow);
            lines.append(entry);
        }
        object.insert(QStringLiteral("lines"), lines);
        object.insert(QStringLiteral("linesFault"),
                      chip.linesFault.isEmpty() ? QJsonValue() : QJsonValue(chip.linesFault));
        list.append(object);
    }
    QJsonObject document;
    document.insert(QStringLiteral("chips"), list);
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}
