// The emulated board must answer like the kernel's sysfs GPIO driver, or
// gpiopanel's tests on it prove nothing. What each write is answered with
// is in tests/answers/sysfs-answers.table, run on the board and the kernel
// alike; this suite has the rest of the board. Every check goes through
// the board's mount in a fresh temporary testbed; nothing here goes near
// the real /sys.

#include "tst_gpioboard.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSignalSpy>
#include <QTextStream>
#include "boardio.h"
#include "panelrig.h"

#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

QString boardBinary()
{
    return qEnvironmentVariable("GPIOBOARD_BINARY", QStringLiteral(GPIOBOARD_BINARY));
}

testrig::BoardOptions tst_GpioBoard::options(const QStringList &options, const QString &testbed,
                                               const QStringList &command, const QString &journal)
{
    testrig::BoardOptions board;
    board.testbed = testbed.toStdString();
    board.journal = journal.toStdString();
    for (const QString &option : options)
        board.options.push_back(option.toStdString());
    for (const QString &word : command)
        board.command.push_back(word.toStdString());
    return board;
}

bool tst_GpioBoard::startBoard(const QStringList &options, const QString &testbedDir, const QStringList &command,
                               const QString &journal)
{
    testbed = testbedDir;
    mount = QString::fromStdString(testrig::boardMountPoint(testbed.toStdString()));
    if (board.start(tst_GpioBoard::options(options, testbed, command, journal), startTimeout))
        return true;
    qWarning("%s: %s", qPrintable(boardBinary()), board.error().c_str());
    return false;
}

// Said once, instead of by every test: without FUSE there is no board.
void tst_GpioBoard::initTestCase()
{
    init();
    if (QTest::currentTestFailed())
        return;
    cleanup();
}

void tst_GpioBoard::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    // Not created in advance: the board makes it, and must remove it again.
    if (!startBoard({}, dir->path() + QStringLiteral("/testbed")))
        QFAIL("the emulated board could not mount its userspace filesystem (FUSE); "
              "see its message above");
    QCOMPARE(output(), QByteArray("gpioboard: lines 1-32 at ") + QFile::encodeName(mount) + '\n');
    QVERIFY(isMounted(mount));
}

void tst_GpioBoard::stopBoard()
{
    board.stop(startTimeout);
}

void tst_GpioBoard::cleanup()
{
    // A board that crashed leaves its mount behind; stop() takes it away so
    // that the temporary directory can go.
    const bool clean = board.stop(startTimeout);
    const bool leftMounted = !mount.isEmpty() && isMounted(mount);
    if (dir && leftMounted)
        dir->setAutoRemove(false);
    dir.reset();
    mount.clear();
    QVERIFY2(!leftMounted, "the board's mount could not be removed");
    QVERIFY2(clean, board.error().c_str());
}

void tst_GpioBoard::prepare(const QStringList &writes)
{
    for (const QString &write : writes) {
        const int eq = write.indexOf(QLatin1Char('='));
        const QString file = write.left(eq);
        const int error = writeText(gpio(file), write.mid(eq + 1).toLatin1());
        QVERIFY2(error == 0, qPrintable(QStringLiteral("preparing %1: %2").arg(write, QString::fromLocal8Bit(std::strerror(-error)))));
    }
}

void tst_GpioBoard::exportLifecycle()
{
    const QDir root(mount);
    const QDir::Filters entries = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;
    QCOMPARE(root.entryList(entries), QStringList({"export", "gpiochip1", "unexport"}));

    QCOMPARE(writeText(gpio("export"), "5"), 0);
    QCOMPARE(writeText(gpio("export"), "12\n"), 0);
    QCOMPARE(root.entryList(entries), QStringList({"export", "gpio12", "gpio5", "gpiochip1", "unexport"}));
    QCOMPARE(QDir(gpio("gpio5")).entryList(entries),
             QStringList({"active_low", "direction", "edge", "subsystem", "uevent", "value"}));
    QVERIFY(QFileInfo(gpio("gpio5")).isDir());
    QVERIFY(QFileInfo(gpio("gpio5/value")).isFile());

    // Only the board makes files here.
    QCOMPARE(writeText(gpio("gpio5/extra"), "1", O_WRONLY | O_CREAT), -EACCES);
    // export and unexport are write-only, even for root.
    QCOMPARE(readText(gpio("export")), QByteArray("!errno ") + QByteArray::number(EACCES));

    prepare({"gpio5/direction=high", "gpio5/active_low=1"});
    const int stale = ::open(QFile::encodeName(gpio("gpio5/value")).constData(), O_WRONLY);
    QVERIFY(stale >= 0);
    QCOMPARE(writeText(gpio("unexport"), "5"), 0);
    QCOMPARE(root.entryList(entries), QStringList({"export", "gpio12", "gpiochip1", "unexport"}));
    QVERIFY(!QFileInfo::exists(gpio("gpio5")));
    // A file kept open across the unexport now belongs to no line.
    QCOMPARE(::write(stale, "0", 1), ssize_t(-1));
    QCOMPARE(errno, ENODEV);
    ::close(stale);

    // Exported again, the line keeps its direction; its level fell back to
    // what the outside world applies (low), as gpio-mockup does with a
    // freed line, and the flags of the request are gone.
    QCOMPARE(writeText(gpio("export"), "5"), 0);
    QCOMPARE(readText(gpio("gpio5/direction")), QByteArray("out\n"));
    QCOMPARE(readText(gpio("gpio5/active_low")), QByteArray("0\n"));
    QCOMPARE(readText(gpio("gpio5/edge")), QByteArray("none\n"));
    QCOMPARE(readText(gpio("gpio5/value")), QByteArray("0\n"));
    QCOMPARE(readText(gpio("gpio12/direction")), QByteArray("in\n"));

    // An input with an edge comes back without it.
    prepare({"gpio12/edge=both", "gpio12/active_low=1", "unexport=12", "export=12"});
    QCOMPARE(readText(gpio("gpio12/direction")), QByteArray("in\n"));
    QCOMPARE(readText(gpio("gpio12/edge")), QByteArray("none\n"));
    QCOMPARE(readText(gpio("gpio12/active_low")), QByteArray("0\n"));
}

void tst_GpioBoard::watchEndsWithUnexport()
{
    prepare({"export=5", "gpio5/direction=out"});
    const QString value = gpio("gpio5/value");
    InotifyWatch old(value);
    QVERIFY(old.isValid());
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(value).constData(), &before), 0);
    QCOMPARE(writeText(value, "1"), 0);
    QCOMPARE(InotifyWatch::count(old.take(), IN_MODIFY), 1);

    // The unexport takes the files away without a word, as sysfs does; the
    // next export makes new ones, which the old watch does not follow.
    prepare({"unexport=5", "export=5"});
    struct stat after;
    QCOMPARE(::stat(QFile::encodeName(value).constData(), &after), 0);
    QVERIFY(after.st_ino != before.st_ino);
    InotifyWatch fresh(value);
    QVERIFY(fresh.isValid());
    QCOMPARE(writeText(value, "0"), 0);
    QCOMPARE(InotifyWatch::count(fresh.take(), IN_MODIFY), 1);
    QCOMPARE(old.take(), QList<quint32>());
}

void tst_GpioBoard::truncatingOpenKeepsValue()
{
    prepare({"export=5", "gpio5/direction=high"});
    const QString value = gpio("gpio5/value");

    const int fd = ::open(QFile::encodeName(value).constData(), O_WRONLY | O_TRUNC);
    QVERIFY(fd >= 0);
    QCOMPARE(readText(value), QByteArray("1\n"));
    QCOMPARE(::write(fd, "0", 1), ssize_t(1));
    ::close(fd);
    QCOMPARE(readText(value), QByteArray("0\n"));

    QCOMPARE(::truncate(QFile::encodeName(value).constData(), 0), 0);
    QCOMPARE(readText(gpio("gpio5/direction")), QByteArray("out\n"));
    QCOMPARE(readText(value), QByteArray("0\n"));
    QCOMPARE(QFileInfo(value).size(), qint64(4096));

    // gpiopanel writes with std::ofstream, which truncates on open and
    // learns of a refusal only when it flushes.
    {
        std::ofstream out(QFile::encodeName(value).constData(), std::ios::out | std::ios::trunc);
        QVERIFY(out.is_open());
        out << "1";
        out.flush();
        QVERIFY(out.good());
    }
    QCOMPARE(readText(value), QByteArray("1\n"));
    {
        std::ofstream out(QFile::encodeName(gpio("gpio5/edge")).constData(), std::ios::out | std::ios::trunc);
        QVERIFY(out.is_open());
        errno = 0;
        out << "rising";
        out.flush();
        QVERIFY(!out.good());
        QCOMPARE(errno, EIO);
    }
    QCOMPARE(readText(gpio("gpio5/edge")), QByteArray("none\n"));
}

void tst_GpioBoard::streamsAndTools()
{
    QProcess shell;
    shell.setWorkingDirectory(mount);
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                QStringLiteral("echo 7 > export && echo high > gpio7/direction && cat gpio7/value "
                               "&& echo 0 > gpio7/value && cat gpio7/value && ! echo in > gpio7/edge")});
    QVERIFY(shell.waitForFinished(startTimeout));
    QCOMPARE(shell.readAllStandardOutput(), QByteArray("1\n0\n"));
    QCOMPARE(shell.exitCode(), 0);

    // The reported size is sysfs's page, not the text (so QFile::atEnd()
    // stays false, as on a real board); reading must still end after it.
    prepare({"gpio7/value=1"});
    QFile file(gpio("gpio7/value"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readLine(), QByteArray("1\n"));
    QCOMPARE(file.readLine(), QByteArray());
    QVERIFY(file.seek(0));
    QCOMPARE(file.readAll(), QByteArray("1\n"));
    file.close();

    QFile direction(gpio("gpio7/direction"));
    QVERIFY(direction.open(QIODevice::ReadOnly | QIODevice::Text));
    QTextStream stream(&direction);
    QCOMPARE(stream.readLine(), QStringLiteral("out"));
    QVERIFY(stream.readLine().isNull());
}

void tst_GpioBoard::watcherSeesWrite()
{
    prepare({"export=5", "gpio5/direction=out"});
    QFileSystemWatcher watcher;
    QVERIFY(watcher.addPath(gpio("gpio5/value")));
    QSignalSpy changed(&watcher, &QFileSystemWatcher::fileChanged);

    QCOMPARE(writeText(gpio("gpio5/value"), "1"), 0);
    QTRY_VERIFY(!changed.isEmpty());
    QCOMPARE(changed.first().first().toString(), gpio("gpio5/value"));
}

int tst_GpioBoard::runDrive(int line, const QString &level)
{
    return board.drive(line, level.toStdString(), startTimeout);
}

void tst_GpioBoard::drive_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("level");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("value");

    const QStringList in {QStringLiteral("export=5")};
    QTest::newRow("input high") << in << "1" << 0 << QByteArray("1\n");
    QTest::newRow("input low") << in << "0" << 0 << QByteArray("0\n");
    QTest::newRow("input high, active low") << in + QStringList {"gpio5/active_low=1"} << "1" << 0 << QByteArray("0\n");
    QTest::newRow("output refused") << in + QStringList {"gpio5/direction=out"} << "1" << 1 << QByteArray("0\n");
    QTest::newRow("not exported") << QStringList() << "1" << 1 << QByteArray("!ENOENT");
    QTest::newRow("level not 0 or 1") << in << "2" << 2 << QByteArray("0\n");
}

void tst_GpioBoard::drive()
{
    QFETCH(QStringList, before);
    QFETCH(QString, level);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, value);

    prepare(before);
    QCOMPARE(runDrive(5, level), exitCode);
    QCOMPARE(readText(gpio("gpio5/value")), value);
}

void tst_GpioBoard::driveNotifiesWatcher()
{
    prepare({"export=5", "gpio5/edge=both"});
    const QString value = gpio("gpio5/value");
    QFileSystemWatcher watcher;
    QVERIFY(watcher.addPath(value));
    QSignalSpy changed(&watcher, &QFileSystemWatcher::fileChanged);

    QCOMPARE(runDrive(5, QStringLiteral("1")), 0);
    QTRY_VERIFY(!changed.isEmpty());
    QCOMPARE(readText(value), QByteArray("1\n"));

    changed.clear();
    QCOMPARE(runDrive(5, QStringLiteral("0")), 0);
    QTRY_VERIFY(!changed.isEmpty());
    QCOMPARE(readText(value), QByteArray("0\n"));
}

void tst_GpioBoard::driveRaisesEdges_data()
{
    QTest::addColumn<QString>("edge");
    QTest::addColumn<bool>("activeLow");
    QTest::addColumn<int>("onRise");   // IN_MODIFY when the pin goes high
    QTest::addColumn<int>("onFall");

    QTest::newRow("none") << "none" << false << 0 << 0;
    QTest::newRow("rising") << "rising" << false << 1 << 0;
    QTest::newRow("falling") << "falling" << false << 0 << 1;
    QTest::newRow("both") << "both" << false << 1 << 1;
    // The edge names the value as read: a rising pin is a falling value.
    QTest::newRow("rising, active low") << "rising" << true << 0 << 1;
    QTest::newRow("both, active low") << "both" << true << 1 << 1;
}

// As the kernel's interrupt: one IN_MODIFY on the value file when the
// change matches the edge, nothing otherwise; never IN_ATTRIB, nor the
// IN_OPEN and IN_CLOSE_WRITE of a write.
void tst_GpioBoard::driveRaisesEdges()
{
    QFETCH(QString, edge);
    QFETCH(bool, activeLow);
    QFETCH(int, onRise);
    QFETCH(int, onFall);

    prepare({"export=5", QStringLiteral("gpio5/active_low=%1").arg(int(activeLow)), "gpio5/edge=" + edge});
    InotifyWatch watch(gpio("gpio5/value"));
    QVERIFY(watch.isValid());

    QCOMPARE(runDrive(5, QStringLiteral("1")), 0);
    QCOMPARE(watch.take(), repeated(onRise, IN_MODIFY));
    QCOMPARE(readText(gpio("gpio5/value")), activeLow ? QByteArray("0\n") : QByteArray("1\n"));
    (void)watch.take();

    QCOMPARE(runDrive(5, QStringLiteral("0")), 0);
    QCOMPARE(watch.take(), repeated(onFall, IN_MODIFY));

    // No change, no edge.
    QCOMPARE(runDrive(5, QStringLiteral("0")), 0);
    QCOMPARE(watch.take(), QList<quint32>());
}

void tst_GpioBoard::pollWakesOnEdge()
{
    prepare({"export=5", "gpio5/edge=rising"});
    const QByteArray value = QFile::encodeName(gpio("gpio5/value"));
    const int fd = ::open(value.constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    char text[8];
    QCOMPARE(::read(fd, text, sizeof text), ssize_t(2));
    pollfd interrupt {fd, POLLPRI | POLLERR, 0};
    QCOMPARE(::poll(&interrupt, 1, 0), 0);

    // A poll that waits, woken by another process driving the pin.
    const std::unique_ptr<testrig::Process> driver = board.startDrive(5, "1");
    QVERIFY2(driver->started(), driver->error().c_str());
    const int woken = ::poll(&interrupt, 1, startTimeout);
    QVERIFY(driver->wait(startTimeout));
    QCOMPARE(driver->exitCode(), 0);
    QCOMPARE(woken, 1);
    QCOMPARE(interrupt.revents & (POLLPRI | POLLERR), POLLPRI | POLLERR);

    // Reading the value takes the interrupt; a falling pin raises none
    // with edge rising.
    QCOMPARE(::pread(fd, text, sizeof text, 0), ssize_t(2));
    QCOMPARE(::poll(&interrupt, 1, 0), 0);
    QCOMPARE(runDrive(5, QStringLiteral("0")), 0);
    QCOMPARE(::poll(&interrupt, 1, 0), 0);
    ::close(fd);
}

PANELRIG_TEST_MAIN(tst_GpioBoard, testrig::NeedsBoard)
