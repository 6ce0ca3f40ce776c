#include "tst_scriptweb.h"
#include "webprobe.h"

#include <QDir>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

#include <signal.h>

namespace {

// The process below `root` whose command line starts with `program`
// (after the interpreter, for a script), or 0.
int processRunning(int root, const QByteArray &program)
{
    for (int pid : descendantsOf(root)) {
        const QList<QByteArray> words = readAll(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
        // A subshell about to start it still has the script's own.
        for (int i = 0; i < qMin(2, int(words.size())); ++i)
            if (words.at(i).endsWith(program) && !words.at(0).endsWith("bash") == (i == 0))
                return pid;
    }
    return 0;
}

} // namespace

void tst_ScriptWeb::servesBoardCommand_data()
{
    // The signal sent, to the command or to the panel, and the command's
    // status (-1: the panel's own).
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("toPanel");
    QTest::addColumn<int>("status");
    QTest::newRow("Ctrl-C") << int(SIGINT) << false << 130;
    QTest::newRow("ssh session gone") << int(SIGHUP) << false << 129;
    QTest::newRow("panel ends") << int(SIGTERM) << true << -1;
}

// gpiopanel-web as the package installs it (cmake --install of this
// build), on the emulated board, which serves it its lines: the same page
// as script/run's, and nothing left once the command or the panel ends.
void tst_ScriptWeb::servesBoardCommand()
{
    QFETCH(int, signal);
    QFETCH(bool, toPanel);
    QFETCH(int, status);
    const QString prefix = dir->filePath(QStringLiteral("usr"));
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(BUILD_DIR),
                                            QStringLiteral("--prefix"), prefix, QStringLiteral("--component"),
                                            QStringLiteral("Runtime")});
    QVERIFY(install.waitForFinished(60000));
    QVERIFY2(install.exitCode() == 0, install.readAll().constData());

    const int port = freePort();
    const QString gpio = dir->filePath(QStringLiteral("testbed/sys/class/gpio"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM", "XAUTHORITY"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("TMPDIR"), dir->path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir->filePath(QStringLiteral("config")));
    // Its standard input is no terminal: /dev/null.
    run.reset(new testrig::Process);
    run->setMergedErrors(true);
    QString why;
    QVERIFY2(startProcess(*run, QStringLiteral(GPIOBOARD_BINARY),
                          {QStringLiteral("--lines"), QStringLiteral("24"), QStringLiteral("--testbed"),
                           dir->filePath(QStringLiteral("testbed")), QStringLiteral("--log"),
                           dir->filePath(QStringLiteral("journal.txt")), QStringLiteral("--"),
                           prefix + QStringLiteral("/bin/gpiopanel-web"), QStringLiteral("--port"), QString::number(port)},
                          environment, &why),
             qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(output().contains("gpiopanel-web: Ctrl-C stops the panel and everything serving it."),
                             30000);
    const QString address = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("gpiopanel-web: the window is served as a web page at %1, password (\\S+)\n")
                               .arg(QRegularExpression::escape(address)))
            .match(QString::fromLocal8Bit(output()));
    QVERIFY2(match.hasMatch(), output().constData());
    const QByteArray password = match.captured(1).toLatin1();
    QCOMPARE(output().count(password), 1);
    QVERIFY2(output().contains(QStringLiteral("ssh -L %1:localhost:%1 ").arg(port).toLatin1()), output().constData());
    QVERIFY2(commandLinesNaming(password).isEmpty(), qPrintable(commandLinesNaming(password).join('\n')));
    listensOnLoopbackOnly(int(run->pid()), port, 2);
    if (QTest::currentTestFailed())
        return;
    // Its display is its own: a client without the run's cookie is refused,
    // one with it gets in.
    const int script = processRunning(int(run->pid()), "/bin/gpiopanel-web");
    QVERIFY(script > 0);
    QByteArray display;
    const int panelPid = processRunning(script, "/bin/gpiopanel");
    for (const QByteArray &variable : readAll(QStringLiteral("/proc/%1/environ").arg(panelPid)).split('\0'))
        if (variable.startsWith("DISPLAY="))
            display = variable.mid(8);
    QVERIFY2(!display.isEmpty(), qPrintable(QString::number(panelPid)));
    QProcess stranger;
    QProcessEnvironment strangers = QProcessEnvironment::systemEnvironment();
    strangers.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(display));
    strangers.insert(QStringLiteral("XAUTHORITY"), dir->filePath(QStringLiteral("none")));
    stranger.setProcessEnvironment(strangers);
    stranger.start(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation")});
    QVERIFY(stranger.waitForFinished(10000));
    QVERIFY(stranger.exitCode() != 0);
    const QStringList sessions = QDir(dir->path()).entryList({QStringLiteral("gpiopanel-web.*")}, QDir::Dirs);
    QCOMPARE(sessions.size(), 1);
    strangers.insert(QStringLiteral("XAUTHORITY"), dir->filePath(sessions.first() + QStringLiteral("/Xauthority")));
    stranger.setProcessEnvironment(strangers);
    stranger.start(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation")});
    QVERIFY(stranger.waitForFinished(10000));
    QCOMPARE(stranger.exitCode(), 0);

    drivesPanelInPage(address.toLatin1(), password, gpio);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(run->running());

    // Ctrl-C or the end of the ssh session reaches the command itself (the
    // board only lends it lines), or the panel ends as a closed window
    // ends it.
    ::kill(pid_t(toPanel ? panelPid : script), signal);
    QVERIFY(run->wait(20000));
    if (status >= 0)
        QCOMPARE(run->exitCode(), status);
    else
        QVERIFY2(output().contains("gpiopanel-web: the panel ended (status "), output().constData());
    QVERIFY2(output().contains("gpiopanel-web: stopped the panel, the web server, the VNC server and the virtual display.\n"),
             output().constData());
    QVERIFY2(commandLinesNaming(QFile::encodeName(dir->path())).isEmpty(),
             qPrintable(commandLinesNaming(QFile::encodeName(dir->path())).join('\n')));
    QCOMPARE(QDir(dir->path()).entryList({QStringLiteral("gpiopanel-web.*")}, QDir::Dirs), QStringList());
    QTcpSocket after;
    after.connectToHost(QHostAddress::LocalHost, quint16(port));
    QVERIFY(!after.waitForConnected(1000));
    QTRY_VERIFY(browser->send("state").startsWith("state disconnected"));
}

// The page of a run started elsewhere: tests/package/debinstall.sh runs the
// installed gpiopanel-web in the package's fresh root and names its page
// (GPIOPANEL_WEB_PAGE), the file with its password
// (GPIOPANEL_WEB_PASSWORD_FILE) and the board's line files
// (GPIOPANEL_WEB_LINES); it checks the rest of that run itself.
void tst_ScriptWeb::servesGivenPage()
{
    const QByteArray address = qgetenv("GPIOPANEL_WEB_PAGE");
    if (address.isEmpty())
        QSKIP("run by tests/package/debinstall.sh, which names the page");
    const QByteArray password = readAll(QFile::decodeName(qgetenv("GPIOPANEL_WEB_PASSWORD_FILE")));
    QVERIFY(!password.isEmpty());
    drivesPanelInPage(address, password, QFile::decodeName(qgetenv("GPIOPANEL_WEB_LINES")));
}
