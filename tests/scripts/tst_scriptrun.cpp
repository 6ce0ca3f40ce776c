#include "tst_scriptrun.h"

#include "boardio.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The writes the board journalled, in order.
QList<gpioboard::JournalEntry> journalAt(const QString &path)
{
    QList<gpioboard::JournalEntry> entries;
    for (const gpioboard::JournalEntry &entry : testrig::readJournal(QFile::encodeName(path).toStdString()))
        entries << entry;
    return entries;
}

// Index of the first write of `text` to `file` at or after `from` (the last
// one with `last`), or -1.
int indexOf(const QList<gpioboard::JournalEntry> &entries, const char *file, const char *text, int from, bool last)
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

void tst_ScriptRun::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    workingDirectory.clear();
    panel = QStringLiteral(GPIOPANEL_BINARY);
}

void tst_ScriptRun::cleanup()
{
    if (run)
        run->end(15000);
    xvfb.stop();
    const QByteArray said = output();
    const bool boardStopped = board.stop(15000);
    run.reset();
    // Whatever failed, nothing of script/run may be left mounted.
    QDirIterator sessions(dir->path(), {QStringLiteral("gpiopanel-run.*")}, QDir::Dirs);
    while (sessions.hasNext()) {
        const QString mount = sessions.next() + QStringLiteral("/testbed/sys/class/gpio");
        QVERIFY2(!isMounted(mount), qPrintable(mount));
    }
    dir.reset();
    QVERIFY2(boardStopped, board.error().c_str());
    // The programs it started end cleanly, in a sanitizer build with no
    // report (their standard error is the run's).
    const int report = said.indexOf("Sanitizer");
    QVERIFY2(report < 0, said.mid(qMax(0, report - 40), 1500).constData());
}

QByteArray tst_ScriptRun::output() const
{
    return run ? bytesOf(run->output()) : QByteArray();
}

void tst_ScriptRun::start(const QStringList &options, const QProcessEnvironment &display, const QString &sysroot,
                          const QStringList &wrapper)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("GPIOPANEL_RUN_SYSROOT"));
    environment.remove(QStringLiteral("XAUTHORITY"));
    environment.insert(display);
    if (!sysroot.isEmpty())
        environment.insert(QStringLiteral("GPIOPANEL_RUN_SYSROOT"), sysroot);
    environment.insert(QStringLiteral("TMPDIR"), dir->path());
    environment.insert(QStringLiteral("BUILD_DIR"), QStringLiteral(BUILD_DIR));
    // The tests' build of the panel, with configuration files of this
    // test's own (none).
    environment.insert(QStringLiteral("GPIOPANEL_RUN_PANEL"), panel);
    environment.insert(QStringLiteral("GPIOPANEL_TEST_SYSTEM_CONFIG"), dir->path() + QStringLiteral("/etc/gpiopanel.conf"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir->path() + QStringLiteral("/config"));
    // Its standard input is no terminal: /dev/null.
    run.reset(new testrig::Process);
    run->setMergedErrors(true);
    if (!workingDirectory.isEmpty())
        run->setWorkingDirectory(QFile::encodeName(workingDirectory).toStdString());
    const QStringList command = wrapper + QStringList {runScript, QStringLiteral("--no-build")} + options;
    QString why;
    QVERIFY2(startProcess(*run, command.first(), command.mid(1), environment, &why), qPrintable(why));
}

bool tst_ScriptRun::startBoard(const QString &root, const QString &journal, const QStringList &boardOptions)
{
    testrig::BoardOptions options;
    options.testbed = root.toStdString();
    options.journal = journal.toStdString();
    for (const QString &option : boardOptions)
        options.options.push_back(option.toStdString());
    if (board.start(options, 10000))
        return true;
    qWarning("the board did not mount: %s", board.error().c_str());
    return false;
}

// Ctrl-C, as a person stops it.
bool tst_ScriptRun::interrupt()
{
    run->signal(SIGINT);
    return run->wait(20000);
}

QString tst_ScriptRun::session() const
{
    const QStringList sessions = QDir(dir->path()).entryList({QStringLiteral("gpiopanel-run.*")}, QDir::Dirs);
    return sessions.size() == 1 ? dir->filePath(sessions.first()) : QString();
}

bool tst_ScriptRun::makePlainBoard(const QString &gpio)
{
    const testrig::ChipLayout &chip = testrig::dynamicTestChip;
    const QString entry = QStringLiteral("gpiochip%1").arg(chip.base);
    if (!QDir().mkpath(gpio + QLatin1Char('/') + entry))
        return false;
    const QList<QPair<QString, QByteArray>> files {
        {QStringLiteral("export"), QByteArray()}, {QStringLiteral("unexport"), QByteArray()},
        {entry + QStringLiteral("/label"), QByteArray(chip.label) + '\n'},
        {entry + QStringLiteral("/base"), QByteArray::number(chip.base) + '\n'},
        {entry + QStringLiteral("/ngpio"), QByteArray::number(chip.lines) + '\n'}};
    for (const auto &entry : files) {
        QFile file(gpio + QLatin1Char('/') + entry.first);
        if (!file.open(QIODevice::WriteOnly) || file.write(entry.second) != entry.second.size())
            return false;
    }
    return true;
}

void tst_ScriptRun::refusesBoardWithoutConsent_data()
{
    QTest::addColumn<bool>("mounted");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("lines");   // as the question names them

    const QStringList watertank {QStringLiteral("--watertank")};
    QTest::newRow("lines of the emulated board") << true << watertank << "1 to 24";
    // Without the legacy numbers, chipX/export is the board's: no emulation.
    QTest::newRow("per-chip interface alone") << true << QStringList {"--chip", "chip0", "--lines", "0-2"}
        << "as --chip chip0 --lines 0-2 choose them, which the panel checks before it writes anything";
    QTest::newRow("plain files") << false << watertank << "1 to 24";
    // The sysfs numbers it will drive, not the options as typed.
    QTest::newRow("offsets on a chip") << false << QStringList {"--chip", "gpio-mockup-A", "--lines", "0-2,5"}
                                       << "512 to 514, 517";
    QTest::newRow("sysfs numbers") << false << QStringList {"--lines=530,531,7"} << "530 to 531, 7";
    // "--yes" that is the panel's is no consent.
    QTest::newRow("--yes as the value of --lines") << false << QStringList {"--lines", "--yes"}
        << "as --lines --yes choose them, which the panel checks before it writes anything";
    QTest::newRow("--yes after --") << false << QStringList {"--", "--yes"} << "1 to 24";
}

// Without a terminal to ask on and without --yes: not one line is written,
// and it says so.
void tst_ScriptRun::refusesBoardWithoutConsent()
{
    QFETCH(bool, mounted);
    QFETCH(QStringList, options);
    QFETCH(QString, lines);
    const QString root = dir->filePath(QStringLiteral("board"));
    const QString gpio = root + QStringLiteral("/sys/class/gpio");
    const QString journal = dir->filePath(QStringLiteral("journal.txt"));
    if (mounted) {
        const bool perChip = options.contains(QStringLiteral("chip0"));
        QVERIFY(startBoard(root, journal, perChip ? QStringList {"--sysfs", "chip"} : QStringList()));
    } else {
        QVERIFY(makePlainBoard(gpio));
    }

    start(options, QProcessEnvironment(), root);
    QVERIFY(run->wait(20000));
    QCOMPARE(run->exitCode(), 1);
    QVERIFY2(output().contains(QStringLiteral("the panel will drive this board's REAL lines (%1).\n").arg(lines).toLatin1()),
             output().constData());
    QVERIFY2(output().contains("not started, nothing was written: there is no terminal to ask on. "
                             "Run it with --yes to go ahead."), output().constData());
    QVERIFY2(!output().contains("GPIO:"), output().constData());

    if (mounted) {
        QCOMPARE(readAll(journal), QByteArray());
    } else {
        QCOMPARE(readAll(gpio + QStringLiteral("/export")), QByteArray());
        QCOMPARE(readAll(gpio + QStringLiteral("/unexport")), QByteArray());
        QCOMPARE(QDir(gpio).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("export"), QStringLiteral("gpiochip512"), QStringLiteral("unexport")}));
    }
    // Refused before anything was set up: no session, no display started.
    QCOMPARE(session(), QString());
}

void tst_ScriptRun::refusesUnwritableBoard_data()
{
    QTest::addColumn<QString>("user");   // who runs it; empty: this user
    QTest::addColumn<bool>("readOnly");  // the lines' root is mounted read-only
    QTest::addColumn<QString>("group");  // of export, which that group may write
    QTest::addColumn<QStringList>("said");

    QTest::newRow("read-only mount") << QString() << true << QString() << QStringList {
        "run:   it is on a read-only mount (a container's /sys, for example);",
        "run:   remount it read-write (sudo mount -o remount,rw /sys), or give the container the board's /sys."};
    QTest::newRow("not in the group") << "nobody" << false << "users" << QStringList {
        "run:   it belongs to group users (mode 664), and nobody is not in that group:",
        "run:   sudo usermod -aG users nobody, then log in again."};
    // A group id with no name: stat calls it UNKNOWN, and no usermod takes that.
    QTest::newRow("a group without a name") << "nobody" << false << "4242" << QStringList {
        "run:   it belongs to group id 4242 (mode 664), which has no name on this machine, so no user can join it:",
        "run:   name it (sudo groupadd -g 4242 gpio), then sudo usermod -aG gpio nobody, and log in again."};
    QTest::newRow("root's alone") << "nobody" << false << "root" << QStringList {
        "run:   only root may write it (owner root, group root, mode 664): run as root, or install the"};
}

// Lines that are there but cannot be written are not taken for no lines:
// it says why and how to mend it, and starts nothing.
void tst_ScriptRun::refusesUnwritableBoard()
{
    QFETCH(QString, user);
    QFETCH(bool, readOnly);
    QFETCH(QString, group);
    QFETCH(QStringList, said);

    const QString root = dir->filePath(QStringLiteral("board"));
    const QString gpio = root + QStringLiteral("/sys/class/gpio");
    QVERIFY(makePlainBoard(gpio));
    QStringList wrapper;
    if (readOnly) {
        // A mount of its own, in a namespace of its own.
        wrapper = QStringList {QStringLiteral("unshare"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                               QStringLiteral("sh"), QStringLiteral("-c"),
                               QStringLiteral("mount --bind -o ro \"$0\" \"$0\" && exec \"$@\""), root};
    } else {
        if (geteuid() != 0)
            QSKIP("running it as another user needs root");
        const QByteArray path = QFile::encodeName(gpio + QStringLiteral("/export"));
        const gid_t gid = group == QLatin1String("users") ? 100 : group == QLatin1String("root") ? 0 : group.toUInt();
        QVERIFY(::chown(path.constData(), 0, gid) == 0);
        QVERIFY(::chmod(path.constData(), 0664) == 0);
        // The other user must reach the root, as on a board everyone reaches /sys.
        for (QString at = gpio; at.startsWith(dir->path()); at = QFileInfo(at).path())
            QVERIFY(::chmod(QFile::encodeName(at).constData(), 0755) == 0);
        wrapper = QStringList {QStringLiteral("setpriv"), QStringLiteral("--reuid=") + user,
                               QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")};
        // A checkout in a private home (root's is 0700 on Debian 13) is out
        // of the other user's reach: script/run could not even start.
        QProcess reach;
        reach.start(wrapper.first(), wrapper.mid(1) + QStringList {QStringLiteral("test"), QStringLiteral("-x"),
                                                                  QStringLiteral(SOURCE_DIR "/script/run")});
        QVERIFY(reach.waitForFinished(10000));
        if (reach.exitCode() != 0)
            QSKIP(qPrintable(QStringLiteral("%1 cannot reach %2 (a private home?)").arg(user, QStringLiteral(SOURCE_DIR))));
    }
    start({}, QProcessEnvironment(), root, wrapper);
    QVERIFY(run->wait(20000));
    if (readOnly && output().startsWith("unshare:"))
        QSKIP(qPrintable(QStringLiteral("no mount namespace here: %1").arg(QString::fromLocal8Bit(output().trimmed()))));
    QCOMPARE(run->exitCode(), 1);
    const QStringList lines = QString::fromLocal8Bit(output()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.size() >= 3, output().constData());
    QCOMPARE(lines.first(), QStringLiteral("run: this board has GPIO lines (%1), but %1/export cannot be written, "
                                           "so the panel cannot bind them:").arg(gpio));
    QCOMPARE(lines.mid(1, said.size()), said);
    QCOMPARE(lines.last(), QStringLiteral("run: Nothing was started. To run the panel on the emulated board "
                                          "instead, on purpose: script/run --emulated"));
    QCOMPARE(readAll(gpio + QStringLiteral("/export")), QByteArray());
    QCOMPARE(session(), QString());
}

// --emulated: the emulated board, even where the board's lines could be
// written; those are left alone.
void tst_ScriptRun::runsEmulatedOnPurpose()
{
    const QString root = dir->filePath(QStringLiteral("board"));
    const QString gpio = root + QStringLiteral("/sys/class/gpio");
    QVERIFY(makePlainBoard(gpio));
    start({QStringLiteral("--emulated")}, QProcessEnvironment(), root);
    QTRY_VERIFY_WITH_TIMEOUT(output().contains("run: the panel has bound its lines."), 30000);
    QVERIFY2(output().contains("run: --emulated given: the panel runs on the emulated board; its line files: "),
             output().constData());
    QVERIFY2(!output().contains("REAL lines"), output().constData());
    QVERIFY(interrupt());
    QCOMPARE(readAll(gpio + QStringLiteral("/export")), QByteArray());
}

// With --yes it goes ahead, and the writes go to the lines it was given.
void tst_ScriptRun::drivesBoardWithYes()
{
    const QString root = dir->filePath(QStringLiteral("board"));
    const QString journal = dir->filePath(QStringLiteral("journal.txt"));
    QVERIFY(startBoard(root, journal));

    start({QStringLiteral("--yes")}, QProcessEnvironment(), root);
    QTRY_VERIFY_WITH_TIMEOUT(indexOf(journalAt(journal), "gpio3/direction", "low") >= 0, 20000);
    QVERIFY2(output().contains("--yes given: going ahead."), output().constData());
    const auto writes = journalAt(journal);
    QCOMPARE(QByteArray::fromStdString(writes.first().file), QByteArray("export"));
    QCOMPARE(QByteArray::fromStdString(writes.first().text), QByteArray("1"));
    QCOMPARE(QByteArray::fromStdString(writes.first().answer), QByteArray("ok"));
    QVERIFY(interrupt());
    QCOMPARE(run->exitCode(), 130);
    QVERIFY2(output().contains("run: stopped the panel, the screenshots and the virtual display."), output().constData());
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
    QProcessEnvironment display;
    if (ownDisplay) {
        const QString cookies = dir->filePath(QStringLiteral("display"));
        QVERIFY(QDir().mkpath(cookies));
        QVERIFY(QFile::setPermissions(cookies, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY2(xvfb.start(QFile::encodeName(cookies).toStdString(), "800x800x24"), xvfb.error().c_str());
        for (const std::string &variable : xvfb.environment()) {
            const QString entry = QString::fromStdString(variable);
            display.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        }
    }
    start({QStringLiteral("--watertank")}, display);
    QTRY_VERIFY_WITH_TIMEOUT(output().contains("watertank: inlet on line 21, level switch on line 16\n"), 30000);
    QVERIFY2(output().indexOf("run: the panel has bound its lines.") < output().indexOf("watertank: inlet on line"),
             output().constData());
    // What a person reads before the panel's own lines is short enough to
    // read: no more than a dozen lines.
    const int panelSpeaks = output().indexOf("\nGPIO: ");
    QVERIFY(panelSpeaks > 0);
    QVERIFY2(output().left(panelSpeaks).count('\n') < 12, output().left(panelSpeaks).constData());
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
    QVERIFY(run->wait(20000));
    QVERIFY2(output().contains("run: the emulated board went away (status 137): "
                             "the panel and the water-tank example stopped with it."), output().right(800).constData());
    QVERIFY(run->exitCode() != 0);
    QTRY_VERIFY(!isRunning(panels.first()));
    QTRY_VERIFY(!isRunning(examples.first()));
    QCOMPARE(session(), QString());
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
    QTRY_VERIFY_WITH_TIMEOUT(output().contains("run: the panel has bound its lines."), 30000);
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

PANELRIG_TEST_MAIN(tst_ScriptRun, testrig::NeedsBoard | testrig::NeedsDisplay)
