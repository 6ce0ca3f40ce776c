// script/run --web in a real browser: Debian's chromium, headless, through
// puppeteer-core, on the emulated board. The page must ask for the run's
// password and let nothing through without it; with it, the page's
// picture is the panel's, its clicks drive the board's lines, and writes
// from outside show in it. Nothing the run serves may listen beyond the
// loopback address, nor carry the password on a command line, nor outlive
// the run's Ctrl-C.
//
// Chromium or node missing, or chromium unable to start here: the suite
// skips (exit 4) and says why.
#include "tst_scriptweb.h"
#include "webprobe.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>

#include <signal.h>

// Qt Test runs init() and cleanup() around every test and data row, so each one works with its own
// temporary directory, browser and run, held in dir, browser and run. A test calls start() first
// and waits for bound(), because the password is parsed from the run's output and session() and
// line() look for the directory the run makes. The password goes to the browser's login, shot()
// turns the page into a PanelPicture, and its patch centres become the click coordinates. Effects
// are read back from the board's line files, or made there and looked for in the next shot.
void tst_ScriptWeb::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    browser.reset(new BrowserDriver);
    QVERIFY2(browser->start(), qPrintable(browser->error()));
}

// Also runs after a failed check, which returns early and can leave the run up. The browser goes
// first and the directory last, since the run keeps its session below it.
void tst_ScriptWeb::cleanup()
{
    browser.reset();
    if (run && run->running()) {
        run->signal(SIGINT);
        // SIGINT lets the script take down its own servers and display; end() is only for a run
        // that has not finished within 20 seconds.
        if (!run->wait(20000))
            run->end(5000);
    }
    run.reset();
    dir.reset();
}

// Starts script/run with an environment that depends neither on the desktop nor on the shell the
// suite was started from. A failed check here returns only from start().
void tst_ScriptWeb::start(const QStringList &options)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM",
                             "GPIOPANEL_RUN_SYSROOT", "XAUTHORITY"})
        environment.remove(QString::fromLatin1(name));
    // session() searches this directory for gpiopanel-run.*, and the check for leftover processes
    // searches command lines for its path.
    environment.insert(QStringLiteral("TMPDIR"), dir->path());
    environment.insert(QStringLiteral("BUILD_DIR"), QStringLiteral(BUILD_DIR));
    environment.insert(QStringLiteral("GPIOPANEL_RUN_PANEL"), QStringLiteral(GPIOPANEL_BINARY));
    // Both settings point below the temporary directory, where nothing here writes a
    // configuration, so one belonging to the machine or the user cannot change the panel under
    // test.
    environment.insert(QStringLiteral("GPIOPANEL_TEST_SYSTEM_CONFIG"), dir->path() + QStringLiteral("/etc/gpiopanel.conf"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir->path() + QStringLiteral("/config"));
    // Its standard input is no terminal: /dev/null.
    run.reset(new testrig::Process);
    run->setMergedErrors(true);
    QString why;
    QVERIFY2(startProcess(*run, QStringLiteral(SOURCE_DIR "/script/run"), QStringList {QStringLiteral("--no-build")} + options,
                          environment, &why),
             qPrintable(why));
}

// Ctrl-C, as a person stops it.
bool tst_ScriptWeb::interrupt()
{
    // Only reports whether the run ended in time; callers check the exit code themselves, 130
    // being 128 plus SIGINT's 2.
    run->signal(SIGINT);
    return run->wait(20000);
}

// Gives an empty string unless exactly one session directory exists, so comparing with QString()
// after a stop checks that the run removed its own.
QString tst_ScriptWeb::session() const
{
    const QStringList sessions = QDir(dir->path()).entryList({QStringLiteral("gpiopanel-run.*")}, QDir::Dirs);
    return sessions.size() == 1 ? dir->filePath(sessions.first()) : QString();
}

PanelPicture tst_ScriptWeb::shot()
{
    const QString picture = dir->filePath(QStringLiteral("page.png"));
    // Without this a failed shot would leave the previous picture to be read as the current one.
    QFile::remove(picture);
    const QByteArray answer = browser->send("shot " + QFile::encodeName(picture));
    // Only a warning, because callers take shots inside QTRY loops and a later one may succeed.
    if (answer != "ok")
        qWarning("shot: %s", answer.constData());
    return findPanel(QImage(picture));
}

// Checks twice: by the listening sockets of the run's processes, then by connecting from outside
// loopback. A failed check returns only from here, so callers must test currentTestFailed()
// afterwards.
void tst_ScriptWeb::listensOnLoopbackOnly(int root, int port, int count)
{
    const QSet<int> ours = descendantsOf(root);
    QStringList served;
    for (const auto &listener : listeners()) {
        // Other programs on the machine may listen where they like; only descendants of root
        // count.
        if (!ours.contains(listener.second))
            continue;
        served << listener.first;
        QVERIFY2(listener.first.startsWith(QStringLiteral("127.0.0.1:")), qPrintable(listener.first));
    }
    QVERIFY2(served.contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(served.join(' ')));
    // The exact count catches an extra port even on loopback. Callers give 2 with or without
    // --vnc, as the run starts a VNC server behind the page either way.
    QCOMPARE(served.size(), count);
    for (const QHostAddress &outside : QNetworkInterface::allAddresses()) {
        if (outside.isLoopback() || outside.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        QTcpSocket socket;
        socket.connectToHost(outside, quint16(port));
        QVERIFY2(!socket.waitForConnected(1000), qPrintable(outside.toString()));
    }
}

// Expects a started browser and a panel with button 21 and lamp 5 still off. It leaves lamp 5 on
// and the second page connected, which the callers' disconnect checks rely on.
void tst_ScriptWeb::drivesPanelInPage(const QByteArray &address, const QByteArray &password, const QString &gpio)
{
    QCOMPARE(browser->send("open " + address), QByteArray("state asking"));
    // No password, a wrong one and the right one are tried on the same opened page, so a refusal
    // must leave it able to ask again.
    QCOMPARE(browser->login(QByteArray()), QByteArray("state refused Refused: password check failed!"));
    QCOMPARE(browser->login("12345678"), QByteArray("state refused Refused: password check failed!"));
    QCOMPARE(browser->login(password), QByteArray("state connected"));

    PanelPicture panel;
    // The first picture may arrive after the connection is reported, so shots are repeated until
    // the whole panel is found.
    QTRY_VERIFY_WITH_TIMEOUT((panel = shot()).complete(), 10000);
    QCOMPARE(colourName(panel.buttons.at(4).colour), "gray");
    QCOMPARE(colourName(panel.lamps.at(4).colour), "gray");
    // Button 21 latches: a click holds its line high, the next releases it.
    const QPoint button21 = panel.buttons.at(4).bounds.center();
    const QByteArray click = QStringLiteral("click %1 %2").arg(button21.x()).arg(button21.y()).toLatin1();
    QVERIFY(browser->send(click).startsWith("ok "));
    // Read from the line's file, not the page, which proves that the click got through to the
    // board.
    QTRY_COMPARE(readAll(valueFile(gpio, 21)).trimmed(), QByteArray("1"));
    QTRY_VERIFY((panel = shot()).complete() && panel.buttons.at(4).colour != PanelPatch::Gray);
    QVERIFY(browser->send(click).startsWith("ok "));
    QTRY_COMPARE(readAll(valueFile(gpio, 21)).trimmed(), QByteArray("0"));

    QFile lamp5(valueFile(gpio, 5));
    QVERIFY(lamp5.open(QIODevice::WriteOnly));
    QCOMPARE(lamp5.write("1"), qint64(1));
    // QFile buffers the byte, so it reaches the line only at close().
    lamp5.close();
    QTRY_VERIFY((panel = shot()).complete() && panel.lamps.at(4).colour == PanelPatch::Red);
    // Lamp 4, the neighbour, must stay dark: the write lights one lamp, not the row.
    QCOMPARE(colourName(panel.lamps.at(3).colour), "gray");

    // The page goes, the panel stays, and the next page gets in again.
    QCOMPARE(browser->send("close"), QByteArray("ok"));
    QTest::qWait(1000);
    QCOMPARE(browser->send("open " + address), QByteArray("state asking"));
    QCOMPARE(browser->login(password), QByteArray("state connected"));
    // Nobody has written to lamp 5 since, so red here shows that the panel kept its state while no
    // page was open.
    QTRY_VERIFY_WITH_TIMEOUT((panel = shot()).complete() && panel.lamps.at(4).colour == PanelPatch::Red, 10000);
}

void tst_ScriptWeb::servesPanelInBrowser_data()
{
    QTest::addColumn<bool>("withVnc");
    QTest::newRow("web alone") << false;
    QTest::newRow("web beside vnc") << true;
}

void tst_ScriptWeb::servesPanelInBrowser()
{
    QFETCH(bool, withVnc);
    const int port = freePort();
    QStringList options {QStringLiteral("--web"), QString::number(port)};
    if (withVnc)
        options << QStringLiteral("--vnc") << QString::number(freePort());
    start(options);
    QTRY_VERIFY_WITH_TIMEOUT(bound(), 30000);
    const QString text = QString::fromLocal8Bit(output());
    const QString address = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    QVERIFY2(text.contains(QStringLiteral("run: the window is served as a web page at ") + address), output().constData());
    // Said once: by the VNC server's line when there is one, else by the
    // page's.
    const QRegularExpression said(withVnc ? QStringLiteral("served over VNC at 127\\.0\\.0\\.1:\\d+, password (\\S+)\n")
                                          : QStringLiteral("served as a web page at \\S+, password (\\S+)\n"));
    const QRegularExpressionMatch match = said.match(text);
    QVERIFY2(match.hasMatch(), output().constData());
    const QByteArray password = match.captured(1).toLatin1();
    // Holds in both rows: with --vnc the page's line must not repeat the password.
    QCOMPARE(output().count(password), 1);
    QVERIFY2(text.contains(QStringLiteral("ssh -L %1:localhost:%1 ").arg(port)), output().constData());
    QVERIFY2(commandLinesNaming(password).isEmpty(), qPrintable(commandLinesNaming(password).join('\n')));

    listensOnLoopbackOnly(int(run->pid()), port, 2);
    // A failure inside the helper does not end this test by itself.
    if (QTest::currentTestFailed())
        return;
    drivesPanelInPage(address.toLatin1(), password, session() + QStringLiteral("/testbed/sys/class/gpio"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(run->running());

    // Ctrl-C with the page still connected leaves nothing behind.
    const int pid = int(run->pid());
    QVERIFY(interrupt());
    QCOMPARE(run->exitCode(), 130);
    QVERIFY2(output().contains("run: stopped the panel, the emulated board, the web server, the VNC server and "
                             "the virtual display; nothing is left mounted."), output().constData());
    // Looks for the temporary directory's path in command lines, which also finds a process that
    // lost its parent when the run ended.
    QVERIFY2(commandLinesNaming(QFile::encodeName(dir->path())).isEmpty(),
             qPrintable(commandLinesNaming(QFile::encodeName(dir->path())).join('\n')));
    QVERIFY(descendantsOf(pid).isEmpty());
    QTcpSocket after;
    after.connectToHost(QHostAddress::LocalHost, quint16(port));
    QVERIFY(!after.waitForConnected(1000));
    QCOMPARE(session(), QString());
    // The browser is still open here, and its page needs a moment to notice that the server has
    // gone.
    QTRY_VERIFY(browser->send("state").startsWith("state disconnected"));
}

// A port another program holds: the page cannot be served, and the run
// says why and stops what it had started.
void tst_ScriptWeb::namesWhatHoldsTheWebPort()
{
    QTcpServer holder;
    // Port 0 lets the system pick a free one. The holder keeps it on all IPv4 addresses until the
    // test returns, which is why the message names 0.0.0.0.
    QVERIFY(holder.listen(QHostAddress::AnyIPv4, 0));
    const int port = holder.serverPort();
    start({QStringLiteral("--web"), QString::number(port)});
    QVERIFY(run->wait(30000));
    QCOMPARE(run->exitCode(), 1);
    QVERIFY2(output().contains(QStringLiteral("run: the web server did not start: port %1 is taken (another program "
                                            "listens on 0.0.0.0:%1); choose another with --web PORT\n")
                                 .arg(port).toLatin1()), output().constData());
    // Neither the panel nor the emulated board is listed, as the run gave up before starting them.
    QVERIFY2(output().contains("run: stopped the web server, the VNC server and the virtual display.\n"),
             output().constData());
    QVERIFY(!output().contains("password"));
    QCOMPARE(session(), QString());
}

// How long a click in the page takes to reach the line, and a write to
// reach the page's picture, beside the same click by xdotool on the
// display itself. Reported for the documentation; checked only for
// arriving at all.
void tst_ScriptWeb::measuresLatencies()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("no xdotool here (script/bootstrap's test set)");
    const int port = freePort();
    // --vnc is given because its line names the virtual display, which xdotool and the pixel
    // watcher need.
    start({QStringLiteral("--web"), QString::number(port), QStringLiteral("--vnc"), QString::number(freePort())});
    QTRY_VERIFY_WITH_TIMEOUT(bound(), 30000);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("virtual display \\((:\\d+)\\), served over VNC at \\S+, password (\\S+)\n"))
            .match(QString::fromLocal8Bit(output()));
    QVERIFY2(match.hasMatch(), output().constData());
    QCOMPARE(browser->send(QStringLiteral("open http://127.0.0.1:%1/").arg(port).toLatin1()), QByteArray("state asking"));
    QCOMPARE(browser->login(match.captured(2).toLatin1()), QByteArray("state connected"));
    PanelPicture panel;
    QTRY_VERIFY_WITH_TIMEOUT((panel = shot()).complete(), 10000);

    // Button 17 pulses its line for 100 ms: each click finds it low again.
    const QPoint button17 = panel.buttons.at(0).bounds.center();
    // Off the number, which stays dark on any colour.
    const QPoint lamp5(panel.lamps.at(4).bounds.left() + 4, panel.lamps.at(4).bounds.center().y());
    QList<qint64> browserClicks, xdotoolClicks, pictures;
    for (int i = 0; i < 10; ++i) {
        // A line still high from the last pulse would be taken for this click's effect.
        QTRY_COMPARE(readAll(line(17)).trimmed(), QByteArray("0"));
        const QByteArray answer = browser->send(QStringLiteral("click %1 %2").arg(button17.x()).arg(button17.y()).toLatin1());
        QVERIFY2(answer.startsWith("ok "), answer.constData());
        const qint64 high = whenReads(line(17), "1");
        QVERIFY(high >= 0);
        // The answer carries the click's own time after "ok ": with "ok 1000" and the line high at
        // 1012, the delay is 12 ms.
        browserClicks << high - answer.mid(3).toLongLong();
    }
    QProcessEnvironment display = QProcessEnvironment::systemEnvironment();
    display.insert(QStringLiteral("DISPLAY"), match.captured(1));
    // The display may demand an X cookie; if the session holds one, the clients started below are
    // pointed to it.
    const QStringList cookies = QDir(session()).entryList({QStringLiteral("*auth*")}, QDir::Files);
    if (!cookies.isEmpty())
        display.insert(QStringLiteral("XAUTHORITY"), session() + QLatin1Char('/') + cookies.first());
    for (int i = 0; i < 10; ++i) {
        QTRY_COMPARE(readAll(line(17)).trimmed(), QByteArray("0"));
        QProcess xdotool;
        xdotool.setProcessEnvironment(display);
        // Taken before xdotool starts, so its figures include launching the program and moving the
        // pointer.
        const qint64 at = now();
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(button17.x()),
                                                  QString::number(button17.y()), QStringLiteral("click"),
                                                  QStringLiteral("1")});
        // Watched before waiting for xdotool to finish, since the pulse lasts only 100 ms and
        // could be over by then.
        const qint64 high = whenReads(line(17), "1");
        QVERIFY(xdotool.waitForFinished(5000));
        QVERIFY(high >= 0);
        xdotoolClicks << high - at;
    }
    // The same write on the display itself, watched at the same time.
    QProcess watcher;
    watcher.setProcessEnvironment(display);
    // Page coordinates are used unchanged on the display, here and for xdotool, so the page must
    // show the picture unscaled from its top left corner.
    watcher.start(QStringLiteral(PIXELWATCH_BINARY), {QString::number(lamp5.x()), QString::number(lamp5.y())});
    // Waits up to 10 seconds for a whole line. If nothing came, the result is empty and
    // toLongLong() gives 0, which the checks below reject.
    auto answer = [&watcher] {
        const QDeadlineTimer deadline(10000);
        while (!watcher.canReadLine() && !deadline.hasExpired())
            watcher.waitForReadyRead(100);
        return watcher.readLine().trimmed();
    };
    QCOMPARE(answer(), QByteArray("ready"));
    QList<qint64> onDisplay;
    for (int i = 0; i < 10; ++i) {
        QFile value(line(5));
        QVERIFY(value.open(QIODevice::WriteOnly));
        const qint64 at = now();
        value.write("1");
        value.close();
        // Sent now: a QProcess writes its buffer only from its own waits.
        watcher.write("red\n");
        watcher.waitForBytesWritten(1000);
        const QByteArray shown = browser->send(QStringLiteral("watch %1 %2").arg(lamp5.x()).arg(lamp5.y()).toLatin1(), 5000);
        QVERIFY2(shown.startsWith("ok "), shown.constData());
        pictures << shown.mid(3).toLongLong() - at;
        // Read after the browser's answer without spoiling the figure, as the watcher's line holds
        // the time itself.
        const QByteArray drawn = answer();
        QVERIFY2(drawn.toLongLong() > 0, drawn.constData());
        onDisplay << drawn.toLongLong() - at;
        QVERIFY(value.open(QIODevice::WriteOnly));
        value.write("0");
        value.close();
        watcher.write("gray\n");
        watcher.waitForBytesWritten(1000);
        // This answer must be taken out, or the next round would read it as the one for red.
        QVERIFY(answer().toLongLong() > 0);
        // The page must show gray again too, or the next watch would find the old red at once.
        QTRY_VERIFY((panel = shot()).complete() && panel.lamps.at(4).colour == PanelPatch::Gray);
    }
    watcher.closeWriteChannel();
    QVERIFY(watcher.waitForFinished(5000));
    // Takes a copy to sort, so first and last are the extremes: 12, 9 and 30 give 9-30 ms. The
    // list must not be empty.
    auto range = [](QList<qint64> values) {
        std::sort(values.begin(), values.end());
        return QStringLiteral("%1-%2 ms, median %3 ms").arg(values.first()).arg(values.last()).arg(median(values));
    };
    qInfo("click to value, in the browser: %s", qPrintable(range(browserClicks)));
    qInfo("click to value, xdotool on the display: %s", qPrintable(range(xdotoolClicks)));
    qInfo("write to the page's picture: %s", qPrintable(range(pictures)));
    qInfo("write to the display's picture: %s", qPrintable(range(onDisplay)));
}

// Written out instead of using QTEST_MAIN, so that what the machine lacks is settled before any
// test runs: 1 for missing modules, 4 for a skip.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    // Set-up's part is a failure; a machine where the browser cannot run,
    // a skip.
    QString why;
    if (BrowserDriver::modules(&why).isEmpty()) {
        fprintf(stderr, "tst_scriptweb: %s\n", qPrintable(why));
        return 1;
    }
    for (const char *program : {"websockify", "x11vnc", "Xvfb"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            fprintf(stderr, "tst_scriptweb: skipped: no %s here (script/bootstrap's test set)\n", program);
            return 4;
        }
    }
    {
        // The block ends the probe's browser before the tests start their own.
        BrowserDriver probe;
        // A start that fails for another reason is not skipped: the tests go ahead, and init()
        // reports it as a failure.
        if (!probe.start() && probe.unavailable()) {
            fprintf(stderr, "tst_scriptweb: skipped: %s\n", qPrintable(probe.error()));
            return 4;
        }
    }
    tst_ScriptWeb test;
    return QTest::qExec(&test, argc, argv);
}

