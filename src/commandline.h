#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include <QString>
#include <QStringList>
#include <QVector>

// What the command line asks for, read and checked before the toolkit
// starts: Qt needs a display as soon as QApplication is made, and a refusal
// must be one line and exit 2 over ssh too, where people first try --chip.
// Help, version and the list of chips are answered here, and refusals
// said, on standard output and standard error.
struct CommandLine
{
    int exitStatus = -1;   // 0 or more: answered or refused, exit with it
    QVector<int> lines;
    // Each line's name where its chip's device names it, else empty.
    QStringList lineNames;
    // "chipX" when the lines are offsets on the per-chip interface.
    QString chipEntry;
    bool record = false;
    QString recordFile;
    bool force = false;
    // A line to say once the panel is sure to start (after --record's
    // check), without "gpiopanel: "; empty: none.
    QString notice;

    static CommandLine read(int argc, char **argv);
};

#endif // COMMANDLINE_H
