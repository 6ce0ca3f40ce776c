// What ends a recording of gpiopanel --record FILE on the emulated board,
// and what refuses one: a signal, or the display gone, writes the rest; a
// full disk or a removed file stops it with one line while the panel goes
// on; a pipe whose reader stopped reading never stops the panel; a FILE
// that cannot be written is refused before anything is bound, and one made
// for a panel that finds no display is not left behind. Each case runs a
// panel of its own, binding only lamp 5 (line 5 of a chip at line 1), or
// lamps 1-16 and button 17.

#include "panelrig.h"
#include "vcdreader.h"

#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int bindingTimeout = 20000;
// The recorder writes at least once a second; the reader polls.
const int flushTimeout = 1500;

QStringList gpiopanelLines(const QByteArray &errors)
{
    QStringList lines;
    for (const QString &line : QString::fromLocal8Bit(errors).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("gpiopanel:")))
            lines << line;
    }
    return lines;
}

} // namespace

class tst_EndToEndRecordFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void exitWritesTheRest_data();
    void exitWritesTheRest();
    void displayLostWritesTheRest();
    void stalledReaderLeavesGuardAnswering();
    void failedWriteStopsRecording_data();
    void failedWriteStopsRecording();
    void badFileRefused_data();
    void badFileRefused();
    void noDisplayLeavesNoFile();

private:
    // A rig of its own, with a panel binding only lamp 5 and recording.
    bool startSmallPanel(PanelRig *small, const QStringList &record);

    QTemporaryDir dir;
};

void tst_EndToEndRecordFile::initTestCase()
{
    QVERIFY(dir.isValid());
}

bool tst_EndToEndRecordFile::startSmallPanel(PanelRig *small, const QStringList &record)
{
    if (!small->startChip(ChipBase::Fixed) || !small->startDisplay()
        || !small->startPanel(QStringList {QStringLiteral("--lines"), QStringLiteral("5")} + record))
        return false;
    return QTest::qWaitFor([small] {
        return small->panelErrors().contains("value changed broche  5\n") || !small->panelRunning();
    }, bindingTimeout) && small->panelRunning();
}

void tst_EndToEndRecordFile::exitWritesTheRest_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// A change made just before the signal, long before the next flush, is in
// the file once the panel has ended.
void tst_EndToEndRecordFile::exitWritesTheRest()
{
    QFETCH(int, signalNumber);
    PanelRig small;
    const QString path = dir.filePath(QStringLiteral("exit-%1.vcd").arg(signalNumber));
    QVERIFY2(startSmallPanel(&small, {QStringLiteral("--record"), path}), qPrintable(small.error()));
    VcdFile file;
    QString error;
    // The binding's own read, written by the first flush.
    QTRY_VERIFY_WITH_TIMEOUT(file.read(path, &error) && file.edges(QStringLiteral("lamp5/gpio5")).size() == 2,
                             flushTimeout);
    QCOMPARE(small.write(QStringLiteral("gpio5/value"), "1"), 0);
    QTRY_VERIFY_WITH_TIMEOUT(small.panelErrors().count("value changed broche  5\n") >= 2, 5000);
    QVERIFY2(small.signalPanel(signalNumber), qPrintable(small.error()));
    QCOMPARE(small.waitForPanelExit(10000), 0);

    QVERIFY2(file.read(path, &error), qPrintable(error));
    const QList<VcdEdge> edges = file.edges(QStringLiteral("lamp5/gpio5"));
    QCOMPARE(edges.size(), 3);
    QCOMPARE(edges.last().value, '1');
    QVERIFY(file.endTime > file.changes.last().time);
    QVERIFY2(gpiopanelLines(small.panelErrors()).isEmpty(), small.panelErrors().constData());
    QVERIFY2(small.stop(), qPrintable(small.error()));
}

// The toolkit ends the process from inside its event loop when the X
// server goes away; what the recording held in memory is written all the
// same, with the time of the end.
void tst_EndToEndRecordFile::displayLostWritesTheRest()
{
    PanelRig small;
    const QString path = dir.filePath(QStringLiteral("display-lost.vcd"));
    QVERIFY2(small.startChip(ChipBase::Fixed) && small.startDisplay(), qPrintable(small.error()));
    QProcessEnvironment variables;
    variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    variables.insert(small.displayEnvironment());
    variables.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    // That exit() leaves the application and its fonts as they are: a leak
    // check then would report the toolkit's font cache (fontconfig's). The
    // sanitizer build's other checks stay on.
    if (qEnvironmentVariableIsSet("ASAN_OPTIONS"))
        variables.insert(QStringLiteral("ASAN_OPTIONS"), qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":detect_leaks=0"));
    QVERIFY2(small.startPanelOn(variables, {QStringLiteral("--lines"), QStringLiteral("5"), QStringLiteral("--record"), path}),
             qPrintable(small.error()));
    QVERIFY(QTest::qWaitFor([&small] {
        return small.panelErrors().contains("value changed broche  5\n") || !small.panelRunning();
    }, bindingTimeout) && small.panelRunning());
    VcdFile file;
    QString error;
    QTRY_VERIFY_WITH_TIMEOUT(file.read(path, &error) && file.edges(QStringLiteral("lamp5/gpio5")).size() == 2,
                             flushTimeout);
    QCOMPARE(small.write(QStringLiteral("gpio5/value"), "1"), 0);
    QTRY_VERIFY_WITH_TIMEOUT(small.panelErrors().count("value changed broche  5\n") >= 2, 5000);
    QVERIFY2(small.killDisplay(), qPrintable(small.error()));
    QVERIFY(small.waitForPanelExit(10000) >= 0);

    QVERIFY2(file.read(path, &error), qPrintable(error));
    const QList<VcdEdge> edges = file.edges(QStringLiteral("lamp5/gpio5"));
    QCOMPARE(edges.size(), 3);
    QCOMPARE(edges.last().value, '1');
    QVERIFY(file.endTime > file.changes.last().time);
    QVERIFY2(small.stop(), qPrintable(small.error()));
}

// A recording into a pipe whose reader stopped reading (a paused viewer,
// "| less", a terminal stopped with Ctrl-S): the pipe fills, and the panel
// goes on: its guard answers within a second, its lamps follow, and SIGTERM
// ends it.
void tst_EndToEndRecordFile::stalledReaderLeavesGuardAnswering()
{
    const QString path = dir.filePath(QStringLiteral("stalled.fifo"));
    const QByteArray name = QFile::encodeName(path);
    QVERIFY(::mkfifo(name.constData(), 0600) == 0);
    const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    auto closeReader = qScopeGuard([reader] { ::close(reader); });
    // The smallest pipe there is: a few hundred changes fill it.
    QVERIFY(::fcntl(reader, F_SETPIPE_SZ, 4096) > 0);

    PanelRig small;
    QVERIFY2(small.startChip(ChipBase::Fixed) && small.startDisplay(), qPrintable(small.error()));
    const int from = small.journal().size();
    QVERIFY2(small.startPanel({QStringLiteral("--lines"), QStringLiteral("1-17"), QStringLiteral("--record"), path}),
             qPrintable(small.error()));
    QVERIFY2(small.waitForBinding(17, from, bindingTimeout), small.panelErrors().constData());

    // Each change the lamp reads is some 15 bytes of the recording. A
    // pipe this small is one page: a write that does not fit in what is
    // left of it is refused whole (EAGAIN), so "full" may be a few hundred
    // bytes short of its size. Full is when the pipe has taken nothing for
    // three of the recorder's flushes while the lamp went on changing.
    const int size = ::fcntl(reader, F_GETPIPE_SZ);
    const int stalledFor = 1500;
    int queued = 0;
    int seen = -1;
    QElapsedTimer clock;
    QElapsedTimer unchanged;
    clock.start();
    unchanged.start();
    for (int i = 0; clock.elapsed() < 30000; ++i) {
        QCOMPARE(small.write(QStringLiteral("gpio5/value"), i % 2 ? "1" : "0"), 0);
        if (i % 20 == 19) {
            QTest::qWait(5);
            QVERIFY(::ioctl(reader, FIONREAD, &queued) == 0);
            if (queued != seen) {
                seen = queued;
                unchanged.restart();
            } else if (queued > 0 && unchanged.elapsed() >= stalledFor) {
                break;
            }
        }
    }
    QVERIFY2(queued > 0 && unchanged.elapsed() >= stalledFor,
             qPrintable(QStringLiteral("the pipe still took writes after 30 s: %1 of %2 bytes").arg(queued).arg(size)));
    QTest::qWait(600);   // a flush or two into the full pipe

    QCOMPARE(small.write(QStringLiteral("gpio17/direction"), "in"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(small.read(QStringLiteral("gpio17/direction")), QByteArray("out"), 1000);
    const int notices = small.panelErrors().count("value changed broche  5\n");
    QCOMPARE(small.write(QStringLiteral("gpio5/value"), "0"), 0);
    QCOMPARE(small.write(QStringLiteral("gpio5/value"), "1"), 0);
    QTRY_VERIFY_WITH_TIMEOUT(small.panelErrors().count("value changed broche  5\n") > notices, 1000);
    QVERIFY(small.panelRunning());

    QVERIFY2(small.signalPanel(SIGTERM), qPrintable(small.error()));
    QCOMPARE(small.waitForPanelExit(5000), 0);
    QVERIFY2(small.stop(), qPrintable(small.error()));
}

void tst_EndToEndRecordFile::failedWriteStopsRecording_data()
{
    QTest::addColumn<QString>("path");      // relative to the suite's directory, or absolute
    QTest::addColumn<bool>("removed");      // removed once the panel has written to it
    QTest::addColumn<QString>("reason");

    // A device that answers every write as a full disk does.
    QTest::newRow("disk full") << QStringLiteral("/dev/full") << false
                               << QStringLiteral("cannot write \"/dev/full\": No space left on device");
    QTest::newRow("file removed") << QStringLiteral("removed.vcd") << true << QStringLiteral("\"%1\" was removed");
}

// One line says why the recording stopped; the panel goes on following its
// lamp, and says nothing more about the recording.
void tst_EndToEndRecordFile::failedWriteStopsRecording()
{
    QFETCH(QString, path);
    QFETCH(bool, removed);
    QFETCH(QString, reason);
    if (!path.startsWith(QLatin1Char('/')))
        path = dir.filePath(path);
    PanelRig small;
    QVERIFY2(startSmallPanel(&small, {QStringLiteral("--record"), path}), qPrintable(small.error()));
    if (removed) {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 0, flushTimeout);
        QVERIFY(QFile::remove(path));
        QCOMPARE(small.write(QStringLiteral("gpio5/value"), "1"), 0);
    }
    const QString expected = QStringLiteral("gpiopanel: --record: %1; the recording stops here, the panel goes on")
                                 .arg(reason.contains(QLatin1String("%1")) ? reason.arg(path) : reason);
    QTRY_COMPARE_WITH_TIMEOUT(gpiopanelLines(small.panelErrors()), QStringList {expected}, flushTimeout + 1000);

    const int notices = small.panelErrors().count("value changed broche  5\n");
    for (const QByteArray &level : {QByteArray("0"), QByteArray("1"), QByteArray("0")}) {
        QCOMPARE(small.write(QStringLiteral("gpio5/value"), level), 0);
        QTest::qWait(200);
    }
    QTRY_VERIFY(small.panelErrors().count("value changed broche  5\n") >= notices + 3);
    QTest::qWait(1200);
    QVERIFY(small.panelRunning());
    QCOMPARE(gpiopanelLines(small.panelErrors()), QStringList {expected});
    QVERIFY(!removed || !QFile::exists(path));
    QVERIFY2(small.stop(), qPrintable(small.error()));
}

void tst_EndToEndRecordFile::badFileRefused_data()
{
    QTest::addColumn<QStringList>("arguments");     // "DIR" stands for the suite's directory
    QTest::addColumn<bool>("asNobody");             // run as another user, whom DIR refuses
    QTest::addColumn<QString>("refusal");

    QTest::newRow("a directory") << QStringList {"--record", "DIR"} << false
                                 << "gpiopanel: --record: \"DIR\" is a directory";
    // The other user can read neither the rig's configuration files nor the
    // board's lines, which the panel looks at for the default ones.
    QTest::newRow("no write permission") << QStringList {"--no-config", "--lines", "5", "--record", "DIR/closed/run.vcd"} << true
                                         << "gpiopanel: --record: cannot write \"DIR/closed/run.vcd\": Permission denied";
    QTest::newRow("no such directory") << QStringList {"--record", "DIR/nowhere/run.vcd"} << false
                                       << "gpiopanel: --record: cannot write \"DIR/nowhere/run.vcd\": No such file or directory";
    QTest::newRow("an existing file") << QStringList {"--record", "DIR/kept.vcd"} << false
                                      << "gpiopanel: --record: \"DIR/kept.vcd\" exists (--force overwrites it)";
    QTest::newRow("a link to an existing file") << QStringList {"--record", "DIR/link.vcd"} << false
                                                << "gpiopanel: --record: \"DIR/link.vcd\" exists (--force overwrites it)";
    QTest::newRow("--force alone") << QStringList {"--force"} << false
                                   << "gpiopanel: --force goes with --record (gpiopanel --help lists the options)";
    QTest::newRow("twice") << QStringList {"--record", "DIR/a.vcd", "--record", "DIR/b.vcd"} << false
                           << "gpiopanel: --record is given more than once";
    QTest::newRow("an empty name") << QStringList {"--record="} << false
                                   << "gpiopanel: --record: the file name is empty";
}

// One line, exit status 2, nothing written to any line, and no file made
// or changed.
void tst_EndToEndRecordFile::badFileRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, asNobody);
    QFETCH(QString, refusal);

    QTemporaryDir files;
    QVERIFY(files.isValid());
    QVERIFY(QDir(files.path()).mkdir(QStringLiteral("closed")));
    QVERIFY(QFile::setPermissions(files.filePath(QStringLiteral("closed")), QFile::ReadOwner | QFile::ExeOwner));
    const QByteArray kept("a recording of an earlier run\n");
    {
        QFile file(files.filePath(QStringLiteral("kept.vcd")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kept);
    }
    QVERIFY(QFile::link(files.filePath(QStringLiteral("kept.vcd")), files.filePath(QStringLiteral("link.vcd"))));
    for (QString &argument : arguments)
        argument.replace(QLatin1String("DIR"), files.path());
    refusal.replace(QLatin1String("DIR"), files.path());
    const QStringList before = QDir(files.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);

    PanelRig refused;
    QVERIFY2(refused.startChip(ChipBase::Fixed), qPrintable(refused.error()));
    QVERIFY2(refused.startDisplay(), qPrintable(refused.error()));
    // Root writes anywhere: the panel runs as nobody, with a runtime
    // directory of its own so that Qt has nothing to say.
    QTemporaryDir runtime;
    if (asNobody && ::geteuid() == 0) {
        QVERIFY(runtime.isValid());
        QVERIFY(::chmod(QFile::encodeName(runtime.path()).constData(), 0755) == 0);
        const QString own = runtime.filePath(QStringLiteral("nobody"));
        QVERIFY(QDir().mkdir(own));
        QVERIFY(::chmod(QFile::encodeName(own).constData(), 0700) == 0);
        QVERIFY(::chown(QFile::encodeName(own).constData(), 65534, 65534) == 0);
        QVERIFY(::chmod(QFile::encodeName(files.path()).constData(), 0755) == 0);
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        QVERIFY2(!setpriv.isEmpty(), "setpriv is not installed (Debian package util-linux)");
        // A build tree in a private home (root's is 0700 on Debian 13) is
        // out of nobody's reach: the panel could not even start.
        QProcess reach;
        reach.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups"), QStringLiteral("test"), QStringLiteral("-x"),
                              QCoreApplication::applicationFilePath()});
        QVERIFY(reach.waitForFinished(10000));
        if (reach.exitCode() != 0)
            QSKIP("nobody cannot reach the build tree (a private home?)");
        // The display takes only clients with its cookie: nobody gets a copy.
        const QString cookie = own + QStringLiteral("/Xauthority");
        QVERIFY(QFile::copy(refused.displayEnvironment().value(QStringLiteral("XAUTHORITY")), cookie));
        QVERIFY(::chown(QFile::encodeName(cookie).constData(), 65534, 65534) == 0);
        refused.setPanelWrapper({setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                 QStringLiteral("--clear-groups"), QStringLiteral("env"),
                                 QStringLiteral("XDG_RUNTIME_DIR=") + own, QStringLiteral("XAUTHORITY=") + cookie});
    }
    QVERIFY2(refused.startPanel(arguments), qPrintable(refused.error()));
    QCOMPARE(refused.waitForPanelExit(10000), 2);
    QCOMPARE(QString::fromLocal8Bit(refused.panelErrors()), refusal + QLatin1Char('\n'));
    QCOMPARE(refused.journal().size(), 0);
    QCOMPARE(QDir(files.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), before);
    QFile file(files.filePath(QStringLiteral("kept.vcd")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), kept);
    QVERIFY2(refused.stop(), qPrintable(refused.error()));
}

// Over ssh, with no display: the toolkit cannot start, and the file made
// for the recording is not left behind empty for the next run to refuse.
void tst_EndToEndRecordFile::noDisplayLeavesNoFile()
{
    PanelRig small;
    QVERIFY2(small.startChip(ChipBase::Fixed), qPrintable(small.error()));
    const QString path = dir.filePath(QStringLiteral("no-display.vcd"));
    QVERIFY2(small.startPanel({QStringLiteral("--lines"), QStringLiteral("5"), QStringLiteral("--record"), path},
                              PanelRig::Display::None), qPrintable(small.error()));
    QTRY_VERIFY_WITH_TIMEOUT(!small.panelRunning(), 10000);
    QVERIFY2(small.panelErrors().contains("could not connect to display"), small.panelErrors().constData());
    QVERIFY(!QFile::exists(path));
    QVERIFY2(small.stop(), qPrintable(small.error()));
}

PANELRIG_TEST_MAIN(tst_EndToEndRecordFile, testrig::NeedsBoard | testrig::NeedsDisplay)
#include "tst_endtoend_recordfile.moc"
