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

// Text from outside made fit for one line of a terminal: any control
// character (a newline in a quoted --chip name, an escape sequence in a
// chip's label) written out as an escape.
QString escapedLine(const QString &text);

// A refusal of a command line: one line on standard error, "program: why",
// escaped, and with a long quoted stretch in it (a whole file's line) cut
// to its start and an ellipsis; returns the exit status 2.
int refuseCommandLine(const char *program, const QString &why);

#endif // TOOLKITOPTIONS_H
