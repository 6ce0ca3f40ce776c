// The board's journal when its file stops taking lines (a full disk, a file
// size limit): the board says why, keeps whole lines only, answers every
// write as before, and journals again once the file takes lines again.

#include "tst_gpioboard.h"

#include "boardio.h"
#include "journalformat.h"

#include <QFile>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <sys/resource.h>

namespace {

QByteArrayList journalLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {"(cannot open the journal)"};
    const QByteArray content = file.readAll();
    QByteArrayList lines = content.split('\n');
    // Whole lines only: the last one ends in its newline.
    if (lines.last().isEmpty())
        lines.removeLast();
    else
        lines.last().prepend("(cut) ");
    return lines;
}

// "gpio5/value \"1\" ok" for each line, without the time; "(not a journal
// line) ..." for anything else.
QByteArrayList withoutTimes(const QByteArrayList &lines)
{
    QByteArrayList result;
    for (const QByteArray &line : lines) {
        gpioboard::JournalEntry entry;
        if (!gpioboard::parseJournalLine(line.toStdString(), &entry))
            result << "(not a journal line) " + line;
        else
            result << line.mid(line.indexOf(' ') + 1);
    }
    return result;
}

bool limitFileSize(qint64 pid, rlim_t size)
{
    rlimit limit;
    if (prlimit(pid_t(pid), RLIMIT_FSIZE, nullptr, &limit) != 0)
        return false;
    limit.rlim_cur = size;
    return prlimit(pid_t(pid), RLIMIT_FSIZE, &limit, nullptr) == 0;
}

} // namespace

void tst_GpioBoard::journalOnFullDisk()
{
    stopBoard();
    const QString journal = dir->path() + QStringLiteral("/journal");
    QVERIFY(startBoard({}, dir->path() + QStringLiteral("/journalled"), {}, journal));
    QCOMPARE(writeText(gpio("export"), "5"), 0);
    QByteArrayList first {"export \"5\" ok"};
    // A journal longer than what the board will say: the limit below holds
    // for its standard error, a file here, too.
    for (int i = 0; i < 16; ++i) {
        QCOMPARE(writeText(gpio("gpio5/active_low"), QByteArray::number(i % 2)), 0);
        first << "gpio5/active_low \"" + QByteArray::number(i % 2) + "\" ok";
    }
    QCOMPARE(withoutTimes(journalLines(journal)), first);

    // Room for part of a line, then none: what a disk filling up gives.
    const qint64 size = QFileInfo(journal).size();
    QVERIFY2(size > 400, qPrintable(QString::number(size)));
    QVERIFY2(limitFileSize(board.pid(), rlim_t(size + 10)), std::strerror(errno));
    QCOMPARE(writeText(gpio("gpio5/direction"), "high"), 0);
    QCOMPARE(writeText(gpio("gpio5/value"), "0"), 0);
    // Every write answered ok was taken, journal or not.
    QCOMPARE(readText(gpio("gpio5/value")), QByteArray("0\n"));
    QCOMPARE(readText(gpio("gpio5/direction")), QByteArray("out\n"));
    QCOMPARE(withoutTimes(journalLines(journal)), first);
    QByteArray said;
    QTRY_VERIFY((said = QByteArray::fromStdString(board.errors())).contains('\n'));
    // The reason of the write that failed, once for the stretch of lost lines.
    QCOMPARE(said, QByteArray("gpioboard: cannot write the journal ") + QFile::encodeName(journal)
                       + ": File too large; lines are left out until it can\n");

    QVERIFY2(limitFileSize(board.pid(), RLIM_INFINITY), std::strerror(errno));
    QCOMPARE(writeText(gpio("gpio5/value"), "1"), 0);
    QCOMPARE(withoutTimes(journalLines(journal)), first + QByteArrayList {"gpio5/value \"1\" ok"});
    QTRY_VERIFY((said = QByteArray::fromStdString(board.errors())).count('\n') == 2);
    QVERIFY2(said.endsWith("gpioboard: the journal " + QFile::encodeName(journal)
                           + " goes on; 2 lines could not be written\n"), said.constData());
    QVERIFY(board.running());
}
