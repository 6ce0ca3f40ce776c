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

// A refusal of a command line: one line on standard error, "program: why",
// with any control character in it (a newline in a quoted --chip name)
// written out as an escape; returns the exit status 2.
int refuseCommandLine(const char *program, const QString &why);

#endif // REFUSAL_H
