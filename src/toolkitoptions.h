#ifndef TOOLKITOPTIONS_H
#define TOOLKITOPTIONS_H

#include <QString>
#include <QStringList>

// Qt takes its own options (-platform, -geometry, -style, ...) out of the
// command line only once QApplication is made, and that needs a display.
// A program that checks its own options first, so that a mistyped one is
// one line and exit 2 over ssh too, sets Qt's aside here: what is left is
// the program's name and its own words, in order.
QStringList withoutToolkitOptions(int argc, char **argv);

#endif // TOOLKITOPTIONS_H
