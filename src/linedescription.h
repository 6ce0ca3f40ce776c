#ifndef LINEDESCRIPTION_H
#define LINEDESCRIPTION_H

#include <QString>

class QWidget;

// A widget's line by the name the board gives it, for a pointer's tooltip
// and a screen reader: "GPIO17, line 529, high". The widget's text stays
// the number. A line without a name leaves the widget as it was.
namespace LineDescription {

// The name is kept on the widget (its "lineName" property), set before it
// binds; show() is called whenever the level changes.
void setName(QWidget *widget, const QString &name);
void show(QWidget *widget, int line, int level);

QString text(const QString &name, int line, int level);

} // namespace LineDescription

#endif // LINEDESCRIPTION_H
