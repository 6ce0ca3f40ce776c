#include "tst_scriptrun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

void tst_ScriptRun::endsAtOnceWithPanelStatus_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("panelSays");   // the start of the run's last line
    QTest::newRow("--version") << QStringList {QStringLiteral("--version")} << 0 << QStringLiteral("gpiopanel ");
    QTest::newRow("--list-chips") << QStringList {QStringLiteral("--list-chips")} << 0
                                  << QStringLiteral("gpiochip1 \"gpio-mockup-A\": ");
    QTest::newRow("a refused --lines") << QStringList {QStringLiteral("--lines"), QStringLiteral("1-16,5")} << 2
                                       << QStringLiteral("gpiopanel: --lines: 5 is given twice");
}

// A panel that only prints and ends had the emulated board started under
// it: no word of FUSE, nothing said after the panel's own last line, and
// the panel's status is the run's.
void tst_ScriptRun::endsAtOnceWithPanelStatus()
{
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QString, panelSays);
    start(options);
    QVERIFY(run->wait(30000));
    QVERIFY2(!output().contains("FUSE"), output().constData());
    const QStringList lines = QString::fromLocal8Bit(output()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QVERIFY2(lines.last().startsWith(panelSays), output().constData());
    QCOMPARE(run->exitCode(), status);
    QCOMPARE(session(), QString());
}

// With the lamps on other lines than 1-16, the hint writes to the first
// lamp's line, not to a button's.
void tst_ScriptRun::hintNamesFirstLamp()
{
    const QString config = dir->filePath(QStringLiteral("config/gpiopanel"));
    QVERIFY(QDir().mkpath(config));
    QFile file(config + QStringLiteral("/gpiopanel.conf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("lines=9-24,1-8\n") > 0);
    file.close();
    start({});
    QTRY_VERIFY_WITH_TIMEOUT(output().contains("run: the panel has bound its lines."), 30000);
    const QRegularExpression hint(QStringLiteral("\nrun:   echo 1 > \\S+/testbed/sys/class/gpio/gpio(\\d+)/value\n"));
    QRegularExpressionMatchIterator hints = hint.globalMatch(QString::fromLocal8Bit(output()));
    int count = 0;
    while (hints.hasNext()) {
        QCOMPARE(hints.next().captured(1), QStringLiteral("9"));
        ++count;
    }
    QVERIFY2(count > 0, output().constData());
    QVERIFY(interrupt());
}

// On the virtual display a window manager closes the window as a viewer
// asks (Alt-F4 here, the close button over VNC), and script/run then stops
// everything it started.
void tst_ScriptRun::closingWindowStopsEverything()
{
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    QVERIFY2(!xdotool.isEmpty(), "xdotool is not installed (script/bootstrap test installs it)");
    start({});
    QTRY_VERIFY_WITH_TIMEOUT(output().contains("run: the panel has bound its lines."), 30000);
    const QRegularExpressionMatch display
        = QRegularExpression(QStringLiteral("on a virtual one \\((:\\d+)\\)")).match(QString::fromLocal8Bit(output()));
    QVERIFY2(display.hasMatch(), output().constData());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.captured(1));
    environment.insert(QStringLiteral("XAUTHORITY"), session() + QStringLiteral("/Xauthority"));
    // The panel's window, once mapped; another try where Qt replaced the
    // one found before the key went to it.
    QString said;
    for (int attempt = 0; attempt < 5 && run->running(); ++attempt) {
        QProcess close;
        close.setProcessEnvironment(environment);
        close.setProcessChannelMode(QProcess::MergedChannels);
        close.start(xdotool, {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--limit"), QStringLiteral("1"), QStringLiteral("--name"),
                              QStringLiteral("^MainWindow$"), QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                              QStringLiteral("key"), QStringLiteral("alt+F4")});
        QVERIFY(close.waitForFinished(20000));
        said += QString::fromLocal8Bit(close.readAll());
        run->wait(5000);
    }
    QVERIFY2(!run->running(), qPrintable(said + QString::fromLocal8Bit(output().right(800))));
    QCOMPARE(run->exitCode(), 0);
    QVERIFY2(output().contains("run: the panel closed (status 0).\n"
                             "run: stopped the screenshots and the virtual display; nothing is left mounted.\n"),
             output().right(800).constData());
    QCOMPARE(session(), QString());
}
