// What the web page suite looks at around the programs a run started: their
// process tree, what they listen on, whose command line names what, and
// when a line's value file changes.
#ifndef WEBPROBE_H
#define WEBPROBE_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

QByteArray readAll(const QString &path);
int freePort();
// The processes whose parent chain reaches `root`, including those it
// started in sessions of their own.
QSet<int> descendantsOf(int root);
// Each listening TCP socket as ss shows it: "ADDRESS:PORT" and its pid.
QList<QPair<QString, int>> listeners();
// "PID COMMAND LINE" of each process whose command line holds `marker`.
QStringList commandLinesNaming(const QByteArray &marker);
// Milliseconds since the epoch, the clock the browser's times use too.
qint64 now();
// The first time `path` reads `text`, or -1 when it has not within 2 s.
qint64 whenReads(const QString &path, const QByteArray &text);
qint64 median(QList<qint64> values);

#endif // WEBPROBE_H
