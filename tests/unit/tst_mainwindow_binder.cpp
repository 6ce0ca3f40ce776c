#include "tst_mainwindow.h"

#include "kernelchip.h"
#include "sysfsfixture.h"

#include <QProcess>
#include <QWindow>

#include <algorithm>

namespace {

// Keeps a window's expose events from it while it holds them, as a window
// system that is slow to put the window on screen would.
class ExposeHolder : public QObject
{
public:
    bool holding = true;
    QWindow *window = nullptr;
    qint64 releasedMs = -1;

    void release()
    {
        holding = false;
        releasedMs = testClockMs();
        QExposeEvent expose(QRect(QPoint(), window->size()));
        QCoreApplication::sendEvent(window, &expose);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        return holding && watched == window && event->type() == QEvent::Expose;
    }
};

// Set in a test's own process, which runInOwnProcess() starts.
const char *const ownProcess = "TST_MAINWINDOW_OWN_PROCESS";

// Runs this suite again on one test function (or one of its rows) alone,
// in a process of its own, and fails where that process fails.
void runInOwnProcess(const QString &function)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(ownProcess, "1");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {function});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

} // namespace

void tst_MainWindow::binder()
{
    SysfsFixture sysfs;
    for (int line = 1; line <= 24; ++line)
        sysfs.addLine(line, line % 3 ? "0\n" : "1\n");
    SysfsJournal journal(sysfs);
    MessageLog log;

    const qint64 start = testClockMs();
    MainWindow window;
    QSignalSpy ticks(&binderTimer(window), &QTimer::timeout);
    window.show();

    // One line a tick: 20 ms, then the export's 250 ms wait; 6.5 s in all.
    QTRY_COMPARE_WITH_TIMEOUT(ticks.count(), 24, 20000);
    QVector<qint64> exported;
    for (const SysfsWrite &write : journal.writes()) {
        if (write.file == "export")
            exported << write.ms;
    }
    QCOMPARE(journal.summary("export"), [] {
        QStringList lines;
        for (int line = 1; line <= 24; ++line)
            lines << QString("export=%1").arg(line);
        return lines;
    }());
    QVERIFY2(exported.first() - start >= 20, qPrintable(QString::number(exported.first() - start)));
    for (int k = 1; k < 24; ++k) {
        const qint64 gap = exported.at(k) - exported.at(k - 1);
        QVERIFY2(gap >= 265 && gap < 800, qPrintable(QString("step %1: %2 ms").arg(k).arg(gap)));
    }
    // The binder's own 20 ms: from the end of one binding (its last write)
    // to the next export. The median, so that one late tick on a busy
    // machine does not count; a tick of 100 ms would be plain.
    QVector<qint64> ticksBetween;
    for (int line = 1; line < 24; ++line) {
        const QString dir = QString("gpio%1/").arg(line);
        qint64 lastWrite = -1;
        for (const SysfsWrite &write : journal.writes()) {
            if (write.file.startsWith(dir))
                lastWrite = write.ms;
        }
        ticksBetween << exported.at(line) - lastWrite;
    }
    std::sort(ticksBetween.begin(), ticksBetween.end());
    const qint64 tick = ticksBetween.at(ticksBetween.size() / 2);
    QVERIFY2(tick >= 18 && tick < 60, qPrintable(QString("ticks of %1 ms").arg(tick)));
    const qint64 total = exported.last() + 250 - start;
    QVERIFY2(total >= 6450 && total < 8000, qPrintable(QString::number(total)));

    const QList<GpioInput *> all = lamps(window);
    for (int line = 1; line <= 16; ++line) {
        const QString dir = QString("gpio%1/").arg(line);
        const char *level = line % 3 ? "0" : "1";
        const char *direction = line % 3 ? "low" : "high";
        QCOMPARE(journal.summary(dir), (QStringList { dir + "direction=" + direction, dir + "edge=both",
                                                      dir + "value=" + level }));
        QCOMPARE(all.at(line - 1)->text(), QString::number(line));
        QVERIFY(all.at(line - 1)->styleSheet().startsWith(
                line % 3 ? "background-color: gray;" : "background-color: red;"));
        QCOMPARE(log.count(QString("value changed broche  %1").arg(line)), 1);
    }
    const QList<QPushButton *> outputs = buttons(window);
    for (int line = 17; line <= 24; ++line) {
        const QString dir = QString("gpio%1/").arg(line);
        QCOMPARE(journal.summary(dir), (QStringList { dir + "direction=out", dir + "edge=both",
                                                      dir + "value=0" }));
        QCOMPARE(outputs.at(line - 17)->text(), QString::number(line));
        QVERIFY(outputs.at(line - 17)->styleSheet().startsWith("background-color: gray;"));
    }

    // Done after 24 ticks: the timer is not armed again, and a step run by
    // hand binds nothing and does not arm it either.
    QTest::qWait(100);
    QCOMPARE(ticks.count(), 24);
    QVERIFY(!binderTimer(window).isActive());
    journal.clear();
    runBinderStep(window);
    QVERIFY(!binderTimer(window).isActive());
    QTest::qWait(100);
    QCOMPARE(ticks.count(), 24);
    QCOMPARE(journal.summary(), QStringList());
    QCOMPARE(log.count("erreur : gpio deja défini"), 0);
    QCOMPARE(log.count("mode changed !"), 0);

    // The bound panel works both ways.
    sysfs.write("gpio1/value", "1\n");
    QTRY_VERIFY(all.at(0)->styleSheet().startsWith("background-color: red;"));
    QTest::mouseClick(outputs.at(4), Qt::LeftButton);
    QCOMPARE(sysfs.read("gpio21/value"), QByteArray("1"));
}

void tst_MainWindow::binderOnChosenLines()
{
    // The binder's step count is one per process and binder() has used it
    // up, so this test runs again in a process of its own.
    if (!qEnvironmentVariableIsSet(ownProcess)) {
        runInOwnProcess("binderOnChosenLines");
        return;
    }

    // Seventeen lines, out of order: the sixteen lamps, then the first
    // button; the other seven buttons stay unbound.
    QVector<int> chosen;
    for (int line = 528; line >= 513; --line)
        chosen << line;
    chosen << 600;
    // On two chips of the kernel model, each line held by the outside world
    // at a level while nobody has it exported.
    SysfsFixture sysfs;
    KernelChip chip(sysfs, testrig::dynamicTestChip);
    KernelChip expander(sysfs, 600, 8, "gpio-expander");
    for (int line : chosen) {
        KernelChip &on = line < 600 ? chip : expander;
        QCOMPARE(on.write("export", QByteArray::number(line)), 0);
        QCOMPARE(on.drive(line, line % 2), 0);
        QCOMPARE(on.write("unexport", QByteArray::number(line)), 0);
    }
    SysfsJournal journal(sysfs);
    StderrCapture errors;

    MainWindow window(chosen);
    QSignalSpy ticks(&binderTimer(window), &QTimer::timeout);
    window.show();

    // Every step is counted, bound or not: 24 ticks, the last seven 20 ms
    // apart once the list has run out.
    QTRY_COMPARE_WITH_TIMEOUT(ticks.count(), 24, 20000);
    const qint64 unboundSteps = testClockMs() - journal.writes().last().ms;
    QVERIFY2(unboundSteps < 7 * 150, qPrintable(QString::number(unboundSteps)));
    QTest::qWait(100);
    QCOMPARE(ticks.count(), 24);
    QVERIFY(!binderTimer(window).isActive());

    QStringList exports;
    for (int line : chosen)
        exports << QString("export=%1").arg(line);
    QCOMPARE(journal.summary("export"), exports);
    const QList<GpioInput *> all = lamps(window);
    for (int k = 0; k < 16; ++k) {
        const int line = chosen.at(k);
        const QString dir = QString("gpio%1/").arg(line);
        QCOMPARE(journal.summary(dir), (QStringList { dir + "direction=" + (line % 2 ? "high" : "low"),
                                                      dir + "edge=both",
                                                      dir + "value=" + (line % 2 ? "1" : "0") }));
        QCOMPARE(all.at(k)->text(), QString::number(line));
    }
    const QList<QPushButton *> outputs = buttons(window);
    QCOMPARE(journal.summary("gpio600/"), (QStringList { "gpio600/direction=out", "gpio600/edge=both",
                                                        "gpio600/value=0" }));
    QCOMPARE(outputs.at(0)->text(), QString("600"));
    QCOMPARE(journal.writes().size(), 17 * 4);
    // The lamps' lines keep their levels through the out that drives them
    // low; the button's starts low. Each binding's edge is refused, its
    // line being an output by then.
    for (int k = 0; k < 16; ++k)
        QVERIFY2(chip.level(chosen.at(k)) == bool(chosen.at(k) % 2), qPrintable(QString::number(chosen.at(k))));
    QCOMPARE(expander.level(600), false);
    const QStringList refused = errors.lines();
    QCOMPARE(refused.size(), 17);
    QVERIFY(refused.first().endsWith("/gpio528/edge: Input/output error"));
    for (int k = 1; k < 8; ++k) {
        QCOMPARE(outputs.at(k)->text(), QString("PushButton"));
        QCOMPARE(outputs.at(k)->styleSheet(), QString());
    }

    // An unbound button has no line to drive.
    journal.clear();
    QTest::mouseClick(outputs.at(5), Qt::LeftButton);
    QTest::mouseClick(outputs.at(1), Qt::LeftButton);
    QTest::qWait(150);
    QCOMPARE(journal.summary(), QStringList());
}

void tst_MainWindow::binderStartsAtFirstExpose_data()
{
    QTest::addColumn<QString>("how");

    // Never shown: the first step 20 ms after construction, as in the tests.
    QTest::newRow("never shown") << "unshown";
    // The window system puts the window on screen 300 ms after the show.
    QTest::newRow("exposed late") << "late";
    // Shown, never exposed: bound all the same, after the limit.
    QTest::newRow("never exposed") << "never";
    // Shown after the first step: the steps go on as they were.
    QTest::newRow("shown after the first step") << "after";
}

// The binder's first step waits for the window's first expose, so that its
// export wait does not keep the window off the screen; nothing else about
// the binding changes.
void tst_MainWindow::binderStartsAtFirstExpose()
{
    QFETCH(QString, how);

    // One process per row: the binder's step count is one per process.
    if (!qEnvironmentVariableIsSet(ownProcess)) {
        runInOwnProcess(QString("binderStartsAtFirstExpose:%1").arg(QTest::currentDataTag()));
        return;
    }

    SysfsFixture sysfs;
    for (int line = 1; line <= 24; ++line)
        sysfs.addLine(line, "0\n");
    SysfsJournal journal(sysfs);
    auto exports = [&journal] {
        QVector<qint64> at;
        for (const SysfsWrite &write : journal.writes()) {
            if (write.file == "export")
                at << write.ms;
        }
        return at;
    };

    ExposeHolder holder;
    QCoreApplication::instance()->installEventFilter(&holder);
    const qint64 start = testClockMs();
    MainWindow window;
    // The binder's first tick counts from here; making the window may take
    // half a second itself where the suite runs under emulation (arm64).
    const qint64 made = testClockMs();
    QSignalSpy ticks(&binderTimer(window), &QTimer::timeout);
    qint64 shown = start;
    if (how == "after") {
        QTRY_COMPARE_WITH_TIMEOUT(exports().size(), 1, 5000);
        shown = testClockMs();
    }
    if (how != "unshown") {
        window.create();
        holder.window = window.windowHandle();
        holder.holding = how != "after";
        window.show();
    }
    if (how == "late") {
        QTest::qWait(300);
        QCOMPARE(journal.summary(), QStringList());
        QCOMPARE(ticks.count(), 0);
        holder.release();
    }

    // Then one step a tick, from 20 ms after the start that applies.
    QTRY_VERIFY_WITH_TIMEOUT(exports().size() >= 2, 5000);
    const QVector<qint64> at = exports();
    qint64 from = start;
    qint64 latest = made + 200;
    if (how == "late") {
        from = holder.releasedMs;
        latest = from + 200;
    } else if (how == "never") {
        // A coarse timer of a second may fire up to 5% early.
        from = start + 950;
        latest = made + 1400;
    }
    QVERIFY2(at.at(0) >= from + 20 && at.at(0) < latest,
             qPrintable(QString("first export %1 ms after the start").arg(at.at(0) - start)));
    const qint64 gap = at.at(1) - at.at(0);
    QVERIFY2(gap >= 265 && gap < 800, qPrintable(QString("%1 ms between the first two steps").arg(gap)));
    if (how == "after")
        QVERIFY(at.at(1) > shown);
    // Lamp 1's line reads 0: an output at low, in one write.
    QCOMPARE(journal.summary("gpio1/"), (QStringList { "gpio1/direction=low", "gpio1/edge=both",
                                                      "gpio1/value=0" }));
    QCoreApplication::instance()->removeEventFilter(&holder);
}
