#ifndef REFUSAL_H
#define REFUSAL_H

#include <QString>

// Why a choice of lines is refused, without saying where the choice came
// from: the command line says "--lines: why", a configuration file
// "FILE: lines: why", each in its own words around the same reason.
struct Refusal
{
    enum Subject { Chip, Lines };

    Subject subject = Lines;
    QString reason;

    // The word both sources name the subject by: the option without its
    // dashes and the file's key are the same word.
    QString subjectName() const
    {
        return subject == Chip ? QStringLiteral("chip") : QStringLiteral("lines");
    }
    // As the command line says it.
    QString asOption() const { return QStringLiteral("--") + subjectName() + QStringLiteral(": ") + reason; }
};

// Text from outside made fit for one line of a terminal: any control
// character (a newline in a quoted --chip name, an escape sequence in a
// chip's label) written out as an escape.
QString escapedLine(const QString &text);

// A refusal of a command line: one line on standard error, "program: why",
// escaped, and with a long quoted stretch in it (a whole file's line) cut
// to its start and an ellipsis; returns the exit status 2.
int refuseCommandLine(const char *program, const QString &why);

#endif // REFUSAL_H
