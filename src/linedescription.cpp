/*
 * Puts a line's name, number and level into its widget's tooltip and accessible name. The name is
 * stored on the widget itself as a dynamic property, so show() needs no table of widgets.
 */
#include "linedescription.h"

#include <QVariant>
#include <QWidget>

namespace {

const char *const nameProperty = "lineName";

} // namespace

namespace LineDescription {

void setName(QWidget *widget, const QString &name)
{
    // An invalid QVariant removes the dynamic property, so show() then reads an empty string and
    // leaves the widget alone.
    widget->setProperty(nameProperty, name.isEmpty() ? QVariant() : QVariant(name));
}

QString text(const QString &name, int line, int level)
{
    return QStringLiteral("%1, line %2, %3").arg(name).arg(line).arg(level ? QStringLiteral("high")
                                                                          : QStringLiteral("low"));
}

void show(QWidget *widget, int line, int level)
{
    const QString name = widget->property(nameProperty).toString();
    if (name.isEmpty())
        return;
    const QString description = text(name, line, level);
    if (widget->toolTip() != description) {
        widget->setToolTip(description);
        widget->setAccessibleName(description);
    }
}

} // namespace LineDescription
