#include "webprobe.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>

#include <algorithm>

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The processes whose parent chain reaches `root`: script/run's own,
// including those it started in sessions of their own.
QSet<int> descendantsOf(int root)
{
    QHash<int, int> parents;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
        const int close = stat.lastIndexOf(')');
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (close > 0 && fields.size() > 1)
            parents.insert(pid, fields.at(1).toInt());
    }
    QSet<int> found;
    for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
        for (int pid = it.key(), hops = 0; pid > 1 && hops < 64; pid = parents.value(pid), ++hops) {
            if (pid == root) {
                found.insert(it.key());
                break;
            }
        }
    }
    return found;
}

// "ADDRESS:PORT pid" for each listening TCP socket, as ss shows them.
QList<QPair<QString, int>> listeners()
{
    QProcess ss;
    ss.start(QStringLiteral("ss"), {QStringLiteral("-Hltnp")});
    ss.waitForFinished(10000);
    QList<QPair<QString, int>> found;
    const QRegularExpression pid(QStringLiteral("pid=(\\d+)"));
    for (const QByteArray &line : ss.readAllStandardOutput().split('\n')) {
        const QStringList fields = QString::fromLocal8Bit(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() < 4)
            continue;
        auto match = pid.globalMatch(QString::fromLocal8Bit(line));
        while (match.hasNext())
            found.append({fields.at(3), match.next().captured(1).toInt()});
    }
    return found;
}

// Processes of this machine whose command line names `marker`.
QStringList commandLinesNaming(const QByteArray &marker)
{
    QStringList found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        entry.toInt(&number);
        if (!number)
            continue;
        QByteArray cmdline = readAll(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (cmdline.contains(marker))
            found << entry + QLatin1Char(' ') + QString::fromLocal8Bit(cmdline.replace('\0', ' '));
    }
    return found;
}

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The first time at or after `from` that `path` reads `text`, -1 if it
// has not within 2 s. A plain poll: the board answers a read at once.
qint64 whenReads(const QString &path, const QByteArray &text)
{
    const QDeadlineTimer deadline(2000);
    while (!deadline.hasExpired()) {
        if (readAll(path).trimmed() == text)
            return now();
        QThread::usleep(200);
    }
    return -1;
}

qint64 median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values.at(values.size() / 2);
}

