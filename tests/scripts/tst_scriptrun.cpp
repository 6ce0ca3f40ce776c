// script/run as a person runs it, on the build as it is (--no-build): the
// consent it asks for before it drives a board's lines, the water-tank
// example started once the panel is bound, the programs stopped when the
// emulated board dies, and the live view over VNC with a real VNC client.
//
// A "board" here is never this machine's /sys/class/gpio: script/run takes
// GPIOPANEL_RUN_SYSROOT/sys/class/gpio as the board's lines, and runs the
// panel with that root as its /sys.

#include "boardio.h"
#include "journalformat.h"
#include "panelrig.h"
#include "rfbpointer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

namespace {

const QString runScript = QStringLiteral(SOURCE_DIR "/script/run");

// Processes of this machine whose executable is `binary` and whose command
// line or environment names `marker` (the test's temporary directory).
QList<int> processesOf(const QString &binary, const QByteArray &marker)
{
    QList<int> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        const QString proc = QStringLiteral("/proc/") + entry;
        if (QFile::symLinkTarget(proc + QStringLiteral("/exe")) != binary)
            continue;
        QFile environ(proc + QStringLiteral("/environ")), cmdline(proc + QStringLiteral("/cmdline"));
        if (!environ.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        if (environ.readAll().contains(marker) || cmdline.readAll().contains(marker))
            pids << pid;
    }
    return pids;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The writes the board journalled, in order.
QList<gpioboard::JournalEntry> journalAt(const QString &path)
{
    QList<gpioboard::JournalEntry> entries;
    for (const QByteArray &line : readAll(path).split('\n')) {
        gpioboard::JournalEntry entry;
        if (gpioboard::parseJournalLine(std::string_view(line.constData(), size_t(line.size())), &entry))
            entries << entry;
    }
    return entries;
}

// Index of the first write of `text` to `file` at or after `from` (the last
// one with `last`), or -1.
int indexOf(const QList<gpioboard::JournalEntry> &entries, const char *file, const char *text, int from = 0,
            bool last = false)
{
    int found = -1;
    for (int i = from; i < entries.size(); ++i) {
        if (entries.at(i).file == file && entries.at(i).text == text) {
            found = i;
            if (!last)
                break;
        }
    }
    return found;
}

int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

class tst_ScriptRun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refusesBoardWithoutConsent_data();
    void refusesBoardWithoutConsent();
    void drivesBoardWithYes();
    void stopsProgramsWhenBoardDies_data();
    void stopsProgramsWhenBoardDies();
    void servesLiveViewOverVnc();
    void passesRecordThrough();

private:
    // script/run with the given options; its output (both channels) in
    // `output`. The environment has no display unless `display` is given.
    void start(const QStringList &options, const QString &display = QString(),
               const QString &sysroot = QString());
    bool interrupt();
    QString session() const;

    QScopedPointer<QTemporaryDir> dir;
    QScopedPointer<ChildProcess> run;
    QScopedPointer<ChildProcess> board;
    QScopedPointer<ChildProcess> xvfb;
    QByteArray output;
    // Where the next start() runs script/run from (the test's own, if empty).
    QString workingDirectory;
};

void tst_ScriptRun::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    output.clear();
    workingDirectory.clear();
}

void tst_ScriptRun::cleanup()
{
    for (QProcess *process : {static_cast<QProcess *>(run.data()), static_cast<QProcess *>(board.data()),
                              static_cast<QProcess *>(xvfb.data())}) {
        if (process && process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(15000))
                process->kill();
            process->waitForFinished(5000);
        }
    }
    run.reset();
    board.reset();
    xvfb.reset();
    // Whatever failed, nothing of script/run may be left mounted.
    QDirIterator sessions(dir->path(), {QStringLiteral("gpiopanel-run.*")}, QDir::Dirs);
    while (sessions.hasNext()) {
        const QString mount = sessions.next() + QStringLiteral("/testbed/sys/class/gpio");
        QVERIFY2(!isMounted(mount), qPrintable(mount));
    }
    dir.reset();
}

void tst_ScriptRun::start(const QStringList &options, const QString &display, const QString &sysroot)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("GPIOPANEL_RUN_SYSROOT"));
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    if (!sysroot.isEmpty())
        environment.insert(QStringLiteral("GPIOPANEL_RUN_SYSROOT"), sysroot);
    environment.insert(QStringLiteral("TMPDIR"), dir->path());
    environment.insert(QStringLiteral("BUILD_DIR"), QStringLiteral(BUILD_DIR));
    run.reset(new ChildProcess);
    run->setProcessEnvironment(environment);
    run->setWorkingDirectory(workingDirectory.isEmpty() ? QDir::currentPath() : workingDirectory);
    run->setProcessChannelMode(QProcess::MergedChannels);
    // No terminal: standard input is not one.
    run->setStandardInputFile(QProcess::nullDevice());
    connect(run.data(), &QProcess::readyReadStandardOutput, this,
            [this] { output += run->readAllStandardOutput(); });
    run->start(runScript, QStringList{QStringLiteral("--no-build")} + options);
    QVERIFY2(run->waitForStarted(), qPrintable(run->errorString()));
}

// Ctrl-C, as a person stops it.
bool tst_ScriptRun::interrupt()
{
    ::kill(pid_t(run->processId()), SIGINT);
    return run->waitForFinished(20000);
}

QString tst_ScriptRun::session() const
{
    const QStringList sessions = QDir(dir->path()).entryList({QStringLiteral("gpiopanel-run.*")}, QDir::Dirs);
    return sessions.size() == 1 ? dir->filePath(sessions.first()) : QString();
}

void tst_ScriptRun::refusesBoardWithoutConsent_data()
{
    QTest::addColumn<bool>("mounted");
    QTest::newRow("lines of the emulated board") << true;
    QTest::newRow("plain files") << false;
}

// Without a terminal to ask on and without --yes: not one line is written,
// and it says so.
void tst_ScriptRun::refusesBoardWithoutConsent()
{
    QFETCH(bool, mounted);
    const QString root = dir->filePath(QStringLiteral("board"));
    const QString gpio = root + QStringLiteral("/sys/class/gpio");
    const QString journal = dir->filePath(QStringLiteral("journal.txt"));
    if (mounted) {
        board.reset(new ChildProcess);
        board->setProcessChannelMode(QProcess::ForwardedChannels);
        board->start(QStringLiteral(GPIOBOARD_BINARY),
                     {QStringLiteral("--testbed"), root, QStringLiteral("--log"), journal});
        QTRY_VERIFY2_WITH_TIMEOUT(isMounted(gpio), "the board did not mount", 10000);
    } else {
        QVERIFY(QDir().mkpath(gpio));
        for (const char *name : {"export", "unexport"}) {
            QFile file(gpio + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }

    start({QStringLiteral("--watertank")}, QString(), root);
    QVERIFY(run->waitForFinished(20000));
    QCOMPARE(run->exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->exitCode(), 1);
    QVERIFY2(output.contains("the panel will drive this board's REAL lines (1 to 24)"), output.constData());
    QVERIFY2(output.contains("not started, nothing was written: there is no terminal to ask on. "
                             "Run it with --yes to go ahead."), output.constData());
    QVERIFY2(!output.contains("GPIO:"), output.constData());

    if (mounted) {
        QCOMPARE(readAll(journal), QByteArray());
    } else {
        QCOMPARE(readAll(gpio + QStringLiteral("/export")), QByteArray());
        QCOMPARE(readAll(gpio + QStringLiteral("/unexport")), QByteArray());
        QCOMPARE(QDir(gpio).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("export"), QStringLiteral("unexport")}));
    }
    // Refused before anything was set up: no session, no display started.
    QCOMPARE(session(), QString());
}

// With --yes it goes ahead, and the writes go to the lines it was given.
void tst_ScriptRun::drivesBoardWithYes()
{
    const QString root = dir->filePath(QStringLiteral("board"));
    const QString gpio = root + QStringLiteral("/sys/class/gpio");
    const QString journal = dir->filePath(QStringLiteral("journal.txt"));
    board.reset(new ChildProcess);
    board->setProcessChannelMode(QProcess::ForwardedChannels);
    board->start(QStringLiteral(GPIOBOARD_BINARY), {QStringLiteral("--testbed"), root, QStringLiteral("--log"), journal});
    QTRY_VERIFY2_WITH_TIMEOUT(isMounted(gpio), "the board did not mount", 10000);

    start({QStringLiteral("--yes")}, QString(), root);
    QTRY_VERIFY_WITH_TIMEOUT(indexOf(journalAt(journal), "gpio3/direction", "out") >= 0, 20000);
    QVERIFY2(output.contains("--yes given: going ahead."), output.constData());
    const auto writes = journalAt(journal);
    QCOMPARE(QByteArray::fromStdString(writes.first().file), QByteArray("export"));
    QCOMPARE(QByteArray::fromStdString(writes.first().text), QByteArray("1"));
    QCOMPARE(QByteArray::fromStdString(writes.first().answer), QByteArray("ok"));
    QVERIFY(interrupt());
    QCOMPARE(run->exitCode(), 130);
    QVERIFY2(output.contains("run: stopped the panel, the screenshots and the virtual display."), output.constData());
}

void tst_ScriptRun::stopsProgramsWhenBoardDies_data()
{
    QTest::addColumn<bool>("ownDisplay");
    // On the virtual display, its end would stop the programs anyway; on a
    // display of their own only script/run stops them.
    QTest::newRow("virtual display") << false;
    QTest::newRow("a display of its own") << true;
}

// The example comes once the panel has bound its 24 lines; when the board is
// killed under them, both are stopped, and script/run says so.
void tst_ScriptRun::stopsProgramsWhenBoardDies()
{
    QFETCH(bool, ownDisplay);
    QString display;
    if (ownDisplay) {
        xvfb.reset(new ChildProcess);
        xvfb->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                             QStringLiteral("0"), QStringLiteral("800x800x24"),
                                             QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QTRY_VERIFY_WITH_TIMEOUT(xvfb->canReadLine(), 10000);
        display = QLatin1Char(':') + QString::fromLatin1(xvfb->readLine().trimmed());
    }
    start({QStringLiteral("--watertank")}, display);
    QTRY_VERIFY_WITH_TIMEOUT(output.contains("watertank: inlet on line 21, level switch on line 16\n"), 30000);
    QVERIFY2(output.indexOf("run: the panel has bound its lines.") < output.indexOf("watertank: inlet on line"),
             output.constData());
    // What a person reads before the panel's own lines is short enough to
    // read: no more than a dozen lines.
    const int panelSpeaks = output.indexOf("\nGPIO: ");
    QVERIFY(panelSpeaks > 0);
    QVERIFY2(output.left(panelSpeaks).count('\n') < 12, output.left(panelSpeaks).constData());
    // In the journal: the panel's last binding, then the example's.
    const auto journal = journalAt(session() + QStringLiteral("/journal.txt"));
    const int lastPanelEdge = indexOf(journal, "gpio24/edge", "both");
    const int exampleExport = indexOf(journal, "export", "21", 0, true);
    QVERIFY2(lastPanelEdge >= 0 && exampleExport > lastPanelEdge,
             qPrintable(QStringLiteral("%1 %2").arg(lastPanelEdge).arg(exampleExport)));

    const QByteArray marker = dir->path().toLocal8Bit();
    const QList<int> boards = processesOf(QStringLiteral(GPIOBOARD_BINARY), marker);
    const QList<int> panels = processesOf(QStringLiteral(GPIOPANEL_BINARY), marker);
    const QList<int> examples = processesOf(QStringLiteral(WATERTANK_BINARY), marker);
    QCOMPARE(boards.size(), 1);
    QCOMPARE(panels.size(), 1);
    QCOMPARE(examples.size(), 1);

    QCOMPARE(::kill(boards.first(), SIGKILL), 0);
    QVERIFY(run->waitForFinished(20000));
    QVERIFY2(output.contains("run: the emulated board went away (status 137): "
                             "the panel and the water-tank example stopped with it."), output.right(800).constData());
    QVERIFY(run->exitCode() != 0);
    QTRY_VERIFY(!isRunning(panels.first()));
    QTRY_VERIFY(!isRunning(examples.first()));
    QCOMPARE(session(), QString());
}

// The window over VNC, as any viewer sees it: a picture taken by
// vncsnapshot shows lamp 5 red after a write from outside, and a click sent
// over the protocol pulses button 17's line.
void tst_ScriptRun::servesLiveViewOverVnc()
{
    const int port = freePort();
    start({QStringLiteral("--vnc"), QString::number(port)});
    QTRY_VERIFY_WITH_TIMEOUT(output.contains("run: the panel has bound its lines."), 30000);
    QVERIFY2(output.contains(QStringLiteral("served over VNC at 127.0.0.1:%1").arg(port).toLatin1()),
             output.constData());
    // Served on the loopback address only.
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        QTcpSocket outside;
        outside.connectToHost(address, quint16(port));
        QVERIFY2(!outside.waitForConnected(1000), qPrintable(address.toString()));
    }

    const QString mount = session() + QStringLiteral("/testbed/sys/class/gpio");
    QFile value(mount + QStringLiteral("/gpio5/value"));
    QVERIFY(value.open(QIODevice::WriteOnly));
    QCOMPARE(value.write("1"), qint64(1));
    value.close();

    const QString picture = dir->filePath(QStringLiteral("vnc.jpg"));
    PanelPicture panel;
    auto snapshot = [&] {
        QFile::remove(picture);
        QProcess client;
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(QStringLiteral("vncsnapshot"), {QStringLiteral("-quiet"), QStringLiteral("-quality"),
                                                     QStringLiteral("100"),
                                                     QStringLiteral("127.0.0.1::%1").arg(port), picture});
        if (!client.waitForFinished(10000) || client.exitCode() != 0)
            qWarning("vncsnapshot: %s", client.readAll().constData());
        panel = findPanel(QImage(picture));
        return panel.complete();
    };
    QTRY_VERIFY_WITH_TIMEOUT(snapshot() && panel.lamps.at(4).colour == PanelPatch::Red, 10000);
    QCOMPARE(colourName(panel.lamps.at(3).colour), "gray");
    QCOMPARE(colourName(panel.buttons.at(0).colour), "gray");

    RfbPointer pointer;
    QVERIFY2(pointer.connectTo(port), qPrintable(pointer.error));
    QCOMPARE(pointer.width, 800);
    // Binding wrote 0 already: only what comes after the click counts.
    const QString journal = session() + QStringLiteral("/journal.txt");
    const int before = journalAt(journal).size();
    QVERIFY2(pointer.click(panel.buttons.at(0).bounds.center()), qPrintable(pointer.error));
    QTRY_VERIFY(indexOf(journalAt(journal), "gpio17/value", "0", before) >= 0);
    const auto writes = journalAt(journal);
    const int high = indexOf(writes, "gpio17/value", "1", before);
    QVERIFY(high >= 0);
    QVERIFY(indexOf(writes, "gpio17/value", "0", high) > high);
    QCOMPARE(QByteArray::fromStdString(writes.at(high).answer), QByteArray("ok"));

    QVERIFY(interrupt());
    QCOMPARE(run->exitCode(), 130);
    QVERIFY2(output.contains("run: stopped the panel, the emulated board, the VNC server and the virtual display; "
                             "nothing is left mounted."), output.constData());
    QTcpSocket after;
    after.connectToHost(QHostAddress::LocalHost, quint16(port));
    QVERIFY(!after.waitForConnected(1000));
}

// --record goes to the panel, its file named from where script/run was
// started (script/run itself works from the tree's top), and Ctrl-C ends
// the recording whole.
void tst_ScriptRun::passesRecordThrough()
{
    const QString name = QStringLiteral("run-%1.vcd").arg(QCoreApplication::applicationPid());
    const QString inTree = QStringLiteral(SOURCE_DIR "/") + name;
    auto noFileInTree = qScopeGuard([&] { QFile::remove(inTree); });
    workingDirectory = dir->path();
    start({QStringLiteral("--record"), name, QStringLiteral("--lines"), QStringLiteral("5")});
    QTRY_VERIFY_WITH_TIMEOUT(output.contains("run: the panel has bound its lines."), 30000);
    const QString recording = dir->filePath(name);
    QTRY_VERIFY_WITH_TIMEOUT(readAll(recording).contains("$enddefinitions $end"), 5000);
    QVERIFY(interrupt());
    QCOMPARE(run->exitCode(), 130);
    const QByteArray text = readAll(recording);
    QVERIFY2(text.contains("$scope module lamp5 $end\n$var wire 1 ! gpio5 $end\n"), text.constData());
    QVERIFY2(text.contains("\n0!\n"), text.constData());
    // The end of the recording is its last line.
    QVERIFY2(QRegularExpression(QStringLiteral("\n#\\d+\n$")).match(QString::fromLatin1(text)).hasMatch(),
             text.right(200).constData());
    QVERIFY(!QFile::exists(inTree));
}

QTEST_GUILESS_MAIN(tst_ScriptRun)
#include "tst_scriptrun.moc"
