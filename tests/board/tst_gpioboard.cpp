// The emulated board must answer like the kernel's sysfs GPIO driver, or
// gpiopanel's tests on it prove nothing. What each write is answered with
// is in tests/answers/sysfs-answers.table, run on the board and the kernel
// alike; this suite has the rest of the board. Every check goes through
// the board's mount in a fresh temporary testbed; nothing here goes near
// the real /sys.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include "journalformat.h"
#include "panelrig.h"
#include "preloadorder.h"

#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int startTimeout = 10000;

QString boardBinary()
{
    return qEnvironmentVariable("GPIOBOARD_BINARY", QStringLiteral(GPIOBOARD_BINARY));
}

// One write() of the whole text, as the panel's flush does; returns its
// errno, or 0.
int writeText(const QString &path, const QByteArray &text, int flags = O_WRONLY)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        return -errno;
    errno = 0;
    const ssize_t written = ::write(fd, text.constData(), size_t(text.size()));
    const int error = written < 0 ? errno : (written == text.size() ? 0 : EMSGSIZE);
    ::close(fd);
    return error;
}

// The file's whole content, or "!ENOENT" (and the like) when it cannot be
// opened, so that a table row can say that a file must not exist.
QByteArray readText(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return errno == ENOENT ? QByteArray("!ENOENT")
                               : QByteArray("!errno ") + QByteArray::number(errno);
    QByteArray content;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, int(n));
    ::close(fd);
    return n < 0 ? QByteArray("!read errno ") + QByteArray::number(errno) : content;
}

// The inotify events of one file, as a raw watch sees them (QFileSystemWatcher
// folds them into one signal and drops the watch on IN_DELETE_SELF).
class InotifyWatch
{
public:
    explicit InotifyWatch(const QString &path)
        : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd >= 0)
            watch = inotify_add_watch(fd, QFile::encodeName(path).constData(), IN_ALL_EVENTS);
    }
    ~InotifyWatch()
    {
        if (fd >= 0)
            ::close(fd);
    }
    InotifyWatch(const InotifyWatch &) = delete;
    InotifyWatch &operator=(const InotifyWatch &) = delete;

    bool isValid() const { return fd >= 0 && watch >= 0; }

    // Every event queued since the last call. The kernel queues an event
    // within the system call that raises it, so after a write or a drive
    // has returned, what it raised is here.
    QList<quint32> take()
    {
        QList<quint32> events;
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            for (char *p = buffer; p < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(p);
                events << event->mask;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return events;
    }

    static int count(const QList<quint32> &events, quint32 mask)
    {
        return int(std::count_if(events.begin(), events.end(), [mask](quint32 e) { return e & mask; }));
    }

private:
    int fd;
    int watch = -1;
};

QList<quint32> repeated(int count, quint32 event)
{
    QList<quint32> events;
    for (int i = 0; i < count; ++i)
        events << event;
    return events;
}

// Alive and not a zombie, from /proc.
bool isRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int paren = line.lastIndexOf(')');
    return paren > 0 && paren + 2 < line.size() && line.at(paren + 2) != 'Z' && line.at(paren + 2) != 'X';
}

} // namespace

class tst_GpioBoard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void exportLifecycle();
    void watchEndsWithUnexport();
    void chipEntries_data();
    void chipEntries();
    void refusesBadOptions_data();
    void refusesBadOptions();
    void truncatingOpenKeepsValue();
    void streamsAndTools();
    void watcherSeesWrite();
    void drive_data();
    void drive();
    void driveNotifiesWatcher();
    void driveRaisesEdges_data();
    void driveRaisesEdges();
    void pollWakesOnEdge();
    void stopsOnSignal_data();
    void stopsOnSignal();
    void servesCommand_data();
    void servesCommand();
    void stopsCommandWithBoard();
    void commandDiesWithBoard();
    void refusesNonTestbed_data();
    void refusesNonTestbed();
    void journalsWrites();
    void journalCannotBeOpened();

private:
    bool startBoard(const QStringList &arguments, const QString &mountPoint);
    void stopBoard();
    void prepare(const QStringList &writes);
    QString gpio(const QString &file) const { return mount + QLatin1Char('/') + file; }
    int runDrive(const QString &line, const QString &level);

    QScopedPointer<QTemporaryDir> dir;
    QScopedPointer<QProcess> board;
    QByteArray output;
    QString testbed;
    QString mount;
};

bool tst_GpioBoard::startBoard(const QStringList &arguments, const QString &mountPoint)
{
    mount = mountPoint;
    output.clear();
    board.reset(new QProcess);
    board->setProcessChannelMode(QProcess::SeparateChannels);
    connect(board.data(), &QProcess::readyReadStandardOutput, this,
            [this] { output += board->readAllStandardOutput(); });
    board->start(boardBinary(), arguments);
    if (!board->waitForStarted(startTimeout)) {
        qWarning("cannot start %s: %s", qPrintable(boardBinary()),
                 qPrintable(board->errorString()));
        return false;
    }
    // Whether it announced itself or ended is judged just below.
    (void)QTest::qWaitFor([this] { return output.contains('\n') || board->state() == QProcess::NotRunning; },
                          startTimeout);
    if (!output.contains('\n')) {
        qWarning("%s", board->readAllStandardError().trimmed().constData());
        return false;
    }
    return true;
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
    testbed = dir->path() + QStringLiteral("/testbed");
    if (!startBoard({QStringLiteral("--testbed"), testbed}, testbed + QStringLiteral("/sys/class/gpio")))
        QFAIL("the emulated board could not mount its userspace filesystem (FUSE); "
              "see its message above");
    QCOMPARE(output, QByteArray("gpioboard: lines 1-32 at ") + QFile::encodeName(mount) + '\n');
    QVERIFY(isMounted(mount));
}

void tst_GpioBoard::stopBoard()
{
    if (board && board->state() != QProcess::NotRunning) {
        board->terminate();
        if (!board->waitForFinished(startTimeout)) {
            board->kill();
            board->waitForFinished(startTimeout);
        }
    }
}

void tst_GpioBoard::cleanup()
{
    stopBoard();
    board.reset();
    // A board that crashed leaves its mount behind; take it away so that the
    // temporary directory can go.
    if (!mount.isEmpty() && isMounted(mount)) {
        if (umount2(QFile::encodeName(mount).constData(), MNT_DETACH) != 0)
            QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), mount});
    }
    const bool leftMounted = !mount.isEmpty() && isMounted(mount);
    if (dir && leftMounted)
        dir->setAutoRemove(false);
    dir.reset();
    mount.clear();
    QVERIFY2(!leftMounted, "the board's mount could not be removed");
}

void tst_GpioBoard::prepare(const QStringList &writes)
{
    for (const QString &write : writes) {
        const int eq = write.indexOf(QLatin1Char('='));
        const QString file = write.left(eq);
        const int error = writeText(gpio(file), write.mid(eq + 1).toLatin1());
        QVERIFY2(error == 0, qPrintable(QStringLiteral("preparing %1: %2").arg(write, QString::fromLocal8Bit(std::strerror(std::abs(error))))));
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

void tst_GpioBoard::chipEntries_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("ngpio");

    QTest::newRow("default: gpio-mockup's lines 1 to 32") << QStringList() << "gpiochip1"
                                                           << QByteArray("gpio-mockup-A") << 1 << 32;
    QTest::newRow("a dynamic base, as on current kernels")
        << QStringList({"--base", "512", "--lines", "24", "--label", "pinctrl-bcm2711"})
        << "gpiochip512" << QByteArray("pinctrl-bcm2711") << 512 << 24;
    QTest::newRow("base 0") << QStringList({"--base", "0", "--lines", "8"}) << "gpiochip0"
                            << QByteArray("gpio-mockup-A") << 0 << 8;
}

void tst_GpioBoard::chipEntries()
{
    QFETCH(QStringList, options);
    QFETCH(QString, chip);
    QFETCH(QByteArray, label);
    QFETCH(int, first);
    QFETCH(int, ngpio);

    if (!options.isEmpty()) {
        stopBoard();
        testbed = dir->path() + QStringLiteral("/chip");
        QVERIFY(startBoard(options + QStringList({"--testbed", testbed}), testbed + QStringLiteral("/sys/class/gpio")));
        QCOMPARE(output, QByteArray("gpioboard: lines ") + QByteArray::number(first) + '-'
                     + QByteArray::number(first + ngpio - 1) + " at " + QFile::encodeName(mount) + '\n');
    }
    const QDir::Filters entries = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;
    QVERIFY(QDir(mount).entryList(entries).contains(chip));
    QCOMPARE(QDir(gpio(chip)).entryList(entries),
             QStringList({"base", "label", "ngpio", "subsystem", "uevent"}));
    QCOMPARE(readText(gpio(chip + "/base")), QByteArray::number(first) + '\n');
    QCOMPARE(readText(gpio(chip + "/label")), label + '\n');
    QCOMPARE(readText(gpio(chip + "/ngpio")), QByteArray::number(ngpio) + '\n');
    QCOMPARE(readText(gpio(chip + "/uevent")), QByteArray());
    // Read-only, even for root.
    for (const char *file : {"/base", "/label", "/ngpio"}) {
        QCOMPARE(writeText(gpio(chip + QLatin1String(file)), "7"), -EACCES);
        QCOMPARE(QFileInfo(gpio(chip + QLatin1String(file))).permissions() & QFile::WriteOwner, QFile::Permissions());
    }
    QCOMPARE(QFileInfo(gpio(chip + "/subsystem")).canonicalFilePath(), QFileInfo(mount).canonicalFilePath());

    // The chip's lines, and none beyond them.
    QCOMPARE(writeText(gpio("export"), QByteArray::number(first - 1)), EINVAL);
    QCOMPARE(writeText(gpio("export"), QByteArray::number(first + ngpio)), EINVAL);
    const QString last = QStringLiteral("gpio%1").arg(first + ngpio - 1);
    QCOMPARE(writeText(gpio("export"), QByteArray::number(first)), 0);
    QCOMPARE(writeText(gpio("export"), QByteArray::number(first + ngpio - 1)), 0);
    QCOMPARE(readText(gpio(last + "/direction")), QByteArray("in\n"));
    QCOMPARE(readText(gpio(last + "/uevent")), QByteArray());
    QCOMPARE(QFileInfo(gpio(last + "/subsystem")).canonicalFilePath(), QFileInfo(mount).canonicalFilePath());
}

void tst_GpioBoard::refusesBadOptions_data()
{
    QTest::addColumn<QStringList>("options");

    QTest::newRow("negative base") << QStringList({"--base", "-1"});
    QTest::newRow("base not a number") << QStringList({"--base", "x"});
    QTest::newRow("lines past the largest number") << QStringList({"--base", "2147483647"});
    QTest::newRow("no lines") << QStringList({"--lines", "0"});
    QTest::newRow("too many lines") << QStringList({"--lines", "1025"});
    QTest::newRow("empty label") << QStringList({"--label", ""});
    QTest::newRow("label of two lines") << QStringList({"--label", "a\nb"});
    QTest::newRow("option without its value") << QStringList({"--base"});
    QTest::newRow("unknown option") << QStringList({"--chip", "1"});
}

void tst_GpioBoard::refusesBadOptions()
{
    QFETCH(QStringList, options);

    stopBoard();
    const QString otherBed = dir->path() + QStringLiteral("/refused");
    QProcess refused;
    refused.start(boardBinary(), QStringList({"--testbed", otherBed}) + options);
    QVERIFY(refused.waitForFinished(startTimeout));
    QCOMPARE(refused.exitCode(), 2);
    QCOMPARE(refused.readAllStandardOutput(), QByteArray());
    QVERIFY(refused.readAllStandardError().startsWith("usage: gpioboard"));
    QVERIFY(!QFileInfo::exists(otherBed));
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

int tst_GpioBoard::runDrive(const QString &line, const QString &level)
{
    QProcess drive;
    drive.start(boardBinary(), {QStringLiteral("drive"), testbed, line, level});
    if (!drive.waitForFinished(startTimeout))
        return -1;
    return drive.exitStatus() == QProcess::NormalExit ? drive.exitCode() : -1;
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
    QCOMPARE(runDrive(QStringLiteral("5"), level), exitCode);
    QCOMPARE(readText(gpio("gpio5/value")), value);
}

void tst_GpioBoard::driveNotifiesWatcher()
{
    prepare({"export=5", "gpio5/edge=both"});
    const QString value = gpio("gpio5/value");
    QFileSystemWatcher watcher;
    QVERIFY(watcher.addPath(value));
    QSignalSpy changed(&watcher, &QFileSystemWatcher::fileChanged);

    QCOMPARE(runDrive(QStringLiteral("5"), QStringLiteral("1")), 0);
    QTRY_VERIFY(!changed.isEmpty());
    QCOMPARE(readText(value), QByteArray("1\n"));

    changed.clear();
    QCOMPARE(runDrive(QStringLiteral("5"), QStringLiteral("0")), 0);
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

    QCOMPARE(runDrive(QStringLiteral("5"), QStringLiteral("1")), 0);
    QCOMPARE(watch.take(), repeated(onRise, IN_MODIFY));
    QCOMPARE(readText(gpio("gpio5/value")), activeLow ? QByteArray("0\n") : QByteArray("1\n"));
    (void)watch.take();

    QCOMPARE(runDrive(QStringLiteral("5"), QStringLiteral("0")), 0);
    QCOMPARE(watch.take(), repeated(onFall, IN_MODIFY));

    // No change, no edge.
    QCOMPARE(runDrive(QStringLiteral("5"), QStringLiteral("0")), 0);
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
    QProcess driver;
    driver.start(boardBinary(), {QStringLiteral("drive"), testbed, QStringLiteral("5"), QStringLiteral("1")});
    const int woken = ::poll(&interrupt, 1, startTimeout);
    QVERIFY(driver.waitForFinished(startTimeout));
    QCOMPARE(driver.exitCode(), 0);
    QCOMPARE(woken, 1);
    QCOMPARE(interrupt.revents & (POLLPRI | POLLERR), POLLPRI | POLLERR);

    // Reading the value takes the interrupt; a falling pin raises none
    // with edge rising.
    QCOMPARE(::pread(fd, text, sizeof text, 0), ssize_t(2));
    QCOMPARE(::poll(&interrupt, 1, 0), 0);
    QCOMPARE(runDrive(QStringLiteral("5"), QStringLiteral("0")), 0);
    QCOMPARE(::poll(&interrupt, 1, 0), 0);
    ::close(fd);
}

void tst_GpioBoard::stopsOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("fileOpen");

    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGTERM, file open") << int(SIGTERM) << true;
}

void tst_GpioBoard::stopsOnSignal()
{
    QFETCH(int, signal);
    QFETCH(bool, fileOpen);

    prepare({"export=5"});
    const int fd = fileOpen ? ::open(QFile::encodeName(gpio("gpio5/value")).constData(), O_RDONLY) : -1;
    QCOMPARE(fd >= 0, fileOpen);

    QCOMPARE(::kill(pid_t(board->processId()), signal), 0);
    QVERIFY(board->waitForFinished(startTimeout));
    if (fd >= 0)
        ::close(fd);
    QCOMPARE(board->exitStatus(), QProcess::NormalExit);
    QCOMPARE(board->exitCode(), 0);
    QVERIFY(!isMounted(mount));
    QVERIFY2(!QFileInfo::exists(testbed), "the testbed the board made is still there");
}

void tst_GpioBoard::servesCommand_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("preload");   // LD_PRELOAD the board is started with
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("printed");

    // Read-only on purpose: should the preload ever fail to redirect, the
    // command sees the machine's own /sys, and must not change it.
    QTest::newRow("sees the board") << "ls /sys/class/gpio" << QString() << 0 << QByteArray("export\ngpiochip1\nunexport\n");
    // A board built with the sanitizers (as this suite then is) puts their
    // runtime first.
    QTest::newRow("knows the testbed") << "test \"$UMOCKDEV_DIR\" = \"$GPIOBOARD_TESTBED\" && echo $LD_PRELOAD"
                                       << QString() << 0
                                       << QByteArray(umockdevPreloadList(nullptr, true).c_str()) + '\n';
    // A sanitizer's runtime must stay first; umockdev's comes last.
    QTest::newRow("preloads kept first")
        << "case $LD_PRELOAD in *libc.so.6:libumockdev-preload.so.0) echo ordered;; *) echo $LD_PRELOAD;; esac"
        << "libc.so.6" << 0 << QByteArray("ordered\n");
    QTest::newRow("exit status passed on") << "exit 3" << QString() << 3 << QByteArray();
    QTest::newRow("death by signal passed on") << "kill -KILL $$" << QString() << 128 + SIGKILL << QByteArray();
}

void tst_GpioBoard::servesCommand()
{
    QFETCH(QString, script);
    QFETCH(QString, preload);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, printed);

    stopBoard();
    const QString otherBed = dir->path() + QStringLiteral("/command");
    QProcess command;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_PRELOAD"));
    if (!preload.isEmpty()) {
        environment.insert(QStringLiteral("LD_PRELOAD"), preload);
        // A board built with AddressSanitizer would refuse a library ahead
        // of its runtime.
        const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           (asan.isEmpty() ? QString() : asan + QLatin1Char(':'))
                               + QStringLiteral("verify_asan_link_order=0"));
    }
    command.setProcessEnvironment(environment);
    command.start(boardBinary(), {"--lines", "24", "--testbed", otherBed, "--", "sh", "-c", script});
    QVERIFY(command.waitForFinished(startTimeout));
    QCOMPARE(command.readAllStandardError(), QByteArray());
    const QByteArray announce = "gpioboard: lines 1-24 at " + QFile::encodeName(otherBed) + "/sys/class/gpio\n";
    QCOMPARE(command.readAllStandardOutput(), announce + printed);
    QCOMPARE(command.exitStatus(), QProcess::NormalExit);
    QCOMPARE(command.exitCode(), exitCode);
    QVERIFY(!isMounted(otherBed + QStringLiteral("/sys/class/gpio")));
    QVERIFY(!QFileInfo::exists(otherBed));
}

void tst_GpioBoard::stopsCommandWithBoard()
{
    stopBoard();
    testbed = dir->path() + QStringLiteral("/command");
    QVERIFY(startBoard({"--testbed", testbed, "--", "sleep", "60"}, testbed + QStringLiteral("/sys/class/gpio")));
    QVERIFY(isMounted(mount));

    // The program served gets the signal and the board ends with it.
    board->terminate();
    QVERIFY(board->waitForFinished(startTimeout));
    QCOMPARE(board->exitCode(), 128 + SIGTERM);
    QVERIFY(!isMounted(mount));
    QVERIFY(!QFileInfo::exists(testbed));
}

// A board killed outright cannot stop its program; the kernel does.
void tst_GpioBoard::commandDiesWithBoard()
{
    stopBoard();
    testbed = dir->path() + QStringLiteral("/command");
    QVERIFY(startBoard({"--testbed", testbed, "--", "sh", "-c", "echo $$; exec sleep 60"},
                       testbed + QStringLiteral("/sys/class/gpio")));
    QTRY_VERIFY(output.count('\n') >= 2);
    const qint64 command = output.split('\n').at(1).toLongLong();
    QVERIFY(command > 0);
    QVERIFY(isRunning(command));

    QCOMPARE(::kill(pid_t(board->processId()), SIGKILL), 0);
    QVERIFY(board->waitForFinished(startTimeout));
    QTRY_VERIFY_WITH_TIMEOUT(!isRunning(command), startTimeout);
    if (isRunning(command))
        ::kill(pid_t(command), SIGKILL);
}

void tst_GpioBoard::refusesNonTestbed_data()
{
    QTest::addColumn<QString>("testbedArgument");
    QTest::addColumn<QString>("linkTarget");

    QTest::newRow("root") << "/" << QString();
    QTest::newRow("sysfs") << "/sys" << QString();
    QTest::newRow("climbing to root") << "%1/../../../../../../../../.." << QString();
    QTest::newRow("symbolic link inside") << "%1/linked" << "%1/elsewhere";
}

void tst_GpioBoard::refusesNonTestbed()
{
    QFETCH(QString, testbedArgument);
    QFETCH(QString, linkTarget);

    stopBoard();
    const QString base = dir->path();
    const QString argument = testbedArgument.contains(QLatin1String("%1")) ? testbedArgument.arg(base) : testbedArgument;
    if (!linkTarget.isEmpty()) {
        QVERIFY(QDir().mkpath(argument + QStringLiteral("/sys/class")));
        QVERIFY(QDir().mkpath(linkTarget.arg(base)));
        QVERIFY(QFile::link(linkTarget.arg(base), argument + QStringLiteral("/sys/class/gpio")));
    }

    QProcess refused;
    refused.start(boardBinary(), {"--testbed", argument});
    QVERIFY(refused.waitForFinished(startTimeout));
    QCOMPARE(refused.exitCode(), 1);
    QCOMPARE(refused.readAllStandardOutput(), QByteArray());
    const QByteArray message = refused.readAllStandardError();
    QVERIFY2(message.startsWith("gpioboard: refusing") && message.count('\n') == 1, message.constData());
    QVERIFY(!isMounted(QStringLiteral("/sys/class/gpio")));
    if (!linkTarget.isEmpty())
        QVERIFY(!isMounted(linkTarget.arg(base)));
}

void tst_GpioBoard::journalsWrites()
{
    stopBoard();
    const QString journal = dir->path() + QStringLiteral("/journal");
    testbed = dir->path() + QStringLiteral("/journalled");
    const double before = monotonicMs();
    QVERIFY(startBoard({"--testbed", testbed, "--log", journal}, testbed + QStringLiteral("/sys/class/gpio")));

    // Refusals are journalled with the errno the writer got; texts keep
    // what would otherwise break a line or a field.
    const struct {
        const char *file;
        QByteArray text;
        int error;
        const char *logged;
    } writes[] = {
        {"export", "5", 0, "export \"5\" ok"},
        {"export", "5\n", EBUSY, "export \"5\\n\" EBUSY"},
        {"gpio5/value", "1", EPERM, "gpio5/value \"1\" EPERM"},
        {"gpio5/direction", "out", 0, "gpio5/direction \"out\" ok"},
        {"gpio5/edge", "both", EIO, "gpio5/edge \"both\" EIO"},
        {"gpio5/value", QByteArray("1 \"x\"\\\t\x01", 8), EINVAL, "gpio5/value \"1 \\\"x\\\"\\\\\\t\\x01\" EINVAL"},
        {"gpio5/value", "1", 0, "gpio5/value \"1\" ok"},
        {"unexport", "7", EINVAL, "unexport \"7\" EINVAL"},
    };
    QByteArrayList expected;
    for (const auto &write : writes) {
        QCOMPARE(writeText(gpio(QString::fromLatin1(write.file)), write.text), write.error);
        expected << write.logged;
    }
    // Reading and the outside world's drive are not writes of the program.
    QCOMPARE(readText(gpio("gpio5/value")), QByteArray("1\n"));
    QCOMPARE(writeText(gpio("gpio5/direction"), "in"), 0);
    expected << "gpio5/direction \"in\" ok";
    QCOMPARE(writeText(gpio("gpio5/edge"), "rising"), 0);
    expected << "gpio5/edge \"rising\" ok";
    // The edge it raises included.
    QCOMPARE(runDrive(QStringLiteral("5"), QStringLiteral("1")), 0);
    const double after = monotonicMs();

    QFile file(journal);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY2(content.endsWith('\n'), content.constData());
    QByteArrayList lines = content.split('\n');
    lines.removeLast();
    QCOMPARE(lines.size(), expected.size());
    double previous = before;
    for (int i = 0; i < lines.size(); ++i) {
        const int space = lines.at(i).indexOf(' ');
        bool isNumber = false;
        const double stamp = lines.at(i).left(space).toDouble(&isNumber);
        QVERIFY2(isNumber, lines.at(i).constData());
        QCOMPARE(lines.at(i).mid(space + 1), expected.at(i));
        // The board's clock is the test's monotonic clock, in milliseconds.
        QVERIFY2(stamp >= previous - 0.001 && stamp <= after,
                 qPrintable(QStringLiteral("%1 not in [%2, %3]").arg(stamp, 0, 'f', 3).arg(previous, 0, 'f', 3).arg(after, 0, 'f', 3)));
        previous = stamp;
    }
    // What a reader of the journal gets back is what was written.
    for (size_t i = 0; i < sizeof writes / sizeof writes[0]; ++i) {
        gpioboard::JournalEntry entry;
        QVERIFY(gpioboard::parseJournalLine(lines.at(int(i)).toStdString(), &entry));
        QCOMPARE(QByteArray::fromStdString(entry.file), QByteArray(writes[i].file));
        QCOMPARE(QByteArray::fromStdString(entry.text), writes[i].text);
        QCOMPARE(QByteArray::fromStdString(entry.answer),
                 QByteArray(writes[i].error ? strerrorname_np(writes[i].error) : "ok"));
    }
}

void tst_GpioBoard::journalCannotBeOpened()
{
    stopBoard();
    const QString otherBed = dir->path() + QStringLiteral("/unjournalled");
    QProcess refused;
    refused.start(boardBinary(), {"--testbed", otherBed, "--log", dir->path() + QStringLiteral("/missing/journal")});
    QVERIFY(refused.waitForFinished(startTimeout));
    QCOMPARE(refused.exitCode(), 1);
    const QByteArray message = refused.readAllStandardError();
    QVERIFY2(message.startsWith("gpioboard: cannot open the journal") && message.count('\n') == 1,
             message.constData());
    QVERIFY(!isMounted(otherBed + QStringLiteral("/sys/class/gpio")));
    QVERIFY(!QFileInfo::exists(otherBed));
}

QTEST_GUILESS_MAIN(tst_GpioBoard)
#include "tst_gpioboard.moc"
