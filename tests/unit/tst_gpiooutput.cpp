// The momentary button (GpioOutput): unbound, its binding (on plain files
// and on the kernel model), a second binding refused, the pulse of a click
// and of click sequences, and the direction guard, during a pulse too.

#include "kernelchip.h"
#include "sysfsfixture.h"

#include "gpiooutput.h"

#include <QWidget>

namespace {

const QString blue = "background-color: blue;border-style: solid;border-color: black;border-width: 2px;";
const QString gray = "background-color: gray;border-style: solid;border-color: black;border-width: 2px;";

// The levels the button wrote to line 17's value file, in order.
QStringList levels(const SysfsJournal &journal)
{
    QStringList result;
    for (const QString &write : journal.summary("gpio17/value"))
        result << write.section('=', 1);
    return result;
}

} // namespace

class tst_GpioOutput : public QObject
{
    Q_OBJECT

private slots:
    void unboundButton();
    void binding();
    void bindingOnKernel_data();
    void bindingOnKernel();
    void secondBinding();
    void click();
    void clickSequences_data();
    void clickSequences();
    void directionGuard_data();
    void directionGuard();
    void directionGuardDuringPulse();
};

void tst_GpioOutput::unboundButton()
{
    SysfsFixture sysfs;
    SysfsJournal journal(sysfs);
    MessageLog log;
    QWidget parent;
    GpioOutput button(&parent);
    button.setText("PushButton");

    QVERIFY(button.isEnabled());
    QTest::mouseClick(&button, Qt::LeftButton);
    QVERIFY(QMetaObject::invokeMethod(&button, "clic"));
    QVERIFY(QMetaObject::invokeMethod(&button, "modeChanged"));
    button.update();
    QTest::qWait(150);

    QCOMPARE(button.text(), QString("PushButton"));
    QCOMPARE(button.styleSheet(), QString());
    QCOMPARE(journal.summary(), QStringList());
    QCOMPARE(log.lines(), QStringList());
}

void tst_GpioOutput::binding()
{
    SysfsFixture sysfs;
    sysfs.addLine(17, "1\n");
    SysfsJournal journal(sysfs);
    MessageLog log;
    QWidget parent;
    GpioOutput button(&parent);

    button.setGpio(17);

    // The line's earlier level is not read: a bound button starts low.
    QCOMPARE(journal.summary(), (QStringList { "export=17", "gpio17/direction=out",
                                               "gpio17/edge=both", "gpio17/value=0" }));
    const QVector<SysfsWrite> writes = journal.writes();
    QVERIFY(writes.at(1).ms - writes.at(0).ms >= 250);
    QCOMPARE(button.text(), QString("17"));
    QCOMPARE(button.styleSheet(), gray);
    // The direction was written before it was watched.
    QTest::qWait(100);
    QCOMPARE(log.lines(), QStringList());
}

void tst_GpioOutput::bindingOnKernel_data()
{
    QTest::addColumn<QStringList>("before");   // another program's writes
    QTest::addColumn<QString>("edge");         // the line's afterwards

    QTest::newRow("free line") << QStringList() << "none";
    // The export is refused with EBUSY, which the binding takes for done.
    QTest::newRow("exported, a high output")
            << QStringList { "export=17", "gpio17/direction=high" } << "none";
    // An output keeps the edge it had as an input, and takes the same edge
    // again: nothing is refused.
    QTest::newRow("exported, an input with an edge")
            << QStringList { "export=17", "gpio17/edge=both" } << "both";
}

// On the kernel model: whatever the line was, the button starts it as a
// low output; an edge on it is refused unless it had that edge already.
void tst_GpioOutput::bindingOnKernel()
{
    QFETCH(QStringList, before);
    QFETCH(QString, edge);

    SysfsFixture sysfs;
    KernelChip chip(sysfs, testrig::boardDefaultChip);
    for (const QString &write : before)
        QCOMPARE(chip.write(write.section('=', 0, 0), write.section('=', 1).toLatin1()), 0);
    SysfsJournal journal(sysfs);
    StderrCapture errors;
    QWidget parent;
    GpioOutput button(&parent);

    button.setGpio(17);
    QCOMPARE(journal.summary(), (QStringList { "export=17", "gpio17/direction=out",
                                               "gpio17/edge=both", "gpio17/value=0" }));
    QCOMPARE(errors.lines(), edge == "both" ? QStringList() : QStringList {
        "GPIO: write failed to write file /sys/class/gpio/gpio17/edge: Input/output error" });
    QCOMPARE(sysfs.read("gpio17/direction"), QByteArray("out\n"));
    QCOMPARE(sysfs.read("gpio17/value"), QByteArray("0\n"));
    QCOMPARE(sysfs.read("gpio17/edge"), edge.toLatin1() + '\n');
    QCOMPARE(chip.level(17), false);
    QCOMPARE(button.styleSheet(), gray);

    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(chip.level(17), true);
    QTRY_COMPARE(chip.level(17), false);
}

void tst_GpioOutput::secondBinding()
{
    SysfsFixture sysfs;
    sysfs.addLine(17);
    sysfs.addLine(18);
    QWidget parent;
    GpioOutput button(&parent);
    button.setGpio(17);
    SysfsJournal journal(sysfs);
    MessageLog log;

    button.setGpio(18);
    QCOMPARE(log.lines(), QStringList { "erreur : gpio deja défini" });
    QCOMPARE(journal.summary(), QStringList());
    QCOMPARE(button.text(), QString("17"));
}

void tst_GpioOutput::click()
{
    SysfsFixture sysfs;
    sysfs.addLine(17);
    QWidget parent;
    GpioOutput button(&parent);
    button.setGpio(17);
    SysfsJournal journal(sysfs);

    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(sysfs.read("gpio17/value"), QByteArray("1"));
    QCOMPARE(button.styleSheet(), blue);

    QTRY_COMPARE(sysfs.read("gpio17/value"), QByteArray("0"));
    QCOMPARE(button.styleSheet(), gray);
    const QVector<SysfsWrite> writes = journal.writes();
    QCOMPARE(writes.size(), 2);
    const qint64 pulse = writes.at(1).ms - writes.at(0).ms;
    // Bounded from both sides: a pulse twice as long is a fault, not noise.
    QVERIFY2(pulse >= 95 && pulse < 170, qPrintable(QString::number(pulse)));
}

void tst_GpioOutput::clickSequences_data()
{
    QTest::addColumn<QVector<int>>("clicks");          // ms after the first click
    QTest::addColumn<QStringList>("written");          // levels, in order
    QTest::addColumn<int>("lastWriteAfter");           // ms after the first click, at least

    QTest::newRow("one click")
            << QVector<int> { 0 } << QStringList { "1", "0" } << 95;
    // Low at once; the pending timeout, finding the line low, pulses again.
    // Two timeouts of the pulse timer, each of which Qt's coarse timers may
    // fire 5% early.
    QTest::newRow("click during the pulse")
            << QVector<int> { 0, 30 } << QStringList { "1", "0", "1", "0" } << 190;
    // The third click restarts the timer: high for 100 ms from that click,
    // and only one timeout follows.
    QTest::newRow("two clicks during the pulse")
            << QVector<int> { 0, 30, 60 } << QStringList { "1", "0", "1", "0" } << 155;
}

void tst_GpioOutput::clickSequences()
{
    QFETCH(QVector<int>, clicks);
    QFETCH(QStringList, written);
    QFETCH(int, lastWriteAfter);

    SysfsFixture sysfs;
    sysfs.addLine(17);
    QWidget parent;
    GpioOutput button(&parent);
    button.setGpio(17);
    SysfsJournal journal(sysfs);

    const qint64 first = testClockMs();
    for (int at : clicks) {
        while (testClockMs() - first < at)
            QTest::qWait(1);
        QTest::mouseClick(&button, Qt::LeftButton);
    }
    QVERIFY2(testClockMs() - first < 90, "the clicks came too late to fall within the pulse");

    QTRY_COMPARE(levels(journal), written);
    QTest::qWait(250);
    QCOMPARE(levels(journal), written);
    QCOMPARE(sysfs.read("gpio17/value"), QByteArray("0"));
    QCOMPARE(button.styleSheet(), gray);
    const qint64 last = journal.writes().last().ms - first;
    QVERIFY2(last >= lastWriteAfter, qPrintable(QString::number(last)));
}

void tst_GpioOutput::directionGuard_data()
{
    QTest::addColumn<QByteArray>("outside");
    QTest::addColumn<QStringList>("answer");

    QTest::addColumn<bool>("level");     // the line's afterwards

    // Back to output at the level the button shows, in one write.
    QTest::newRow("switched to input")
            << QByteArray("in\n") << QStringList { "gpio17/direction=low" } << false;
    QTest::newRow("input, no newline")
            << QByteArray("in") << QStringList { "gpio17/direction=low" } << false;
    QTest::newRow("output again") << QByteArray("out\n") << QStringList() << false;
    // Still an output, which the guard leaves alone: the line is high under
    // a gray button.
    QTest::newRow("driven high") << QByteArray("high\n") << QStringList() << true;
}

// On the kernel model, another program writing the direction.
void tst_GpioOutput::directionGuard()
{
    QFETCH(QByteArray, outside);
    QFETCH(QStringList, answer);
    QFETCH(bool, level);

    SysfsFixture sysfs;
    KernelChip chip(sysfs, testrig::boardDefaultChip);
    StderrCapture errors;
    QWidget parent;
    GpioOutput button(&parent);
    button.setGpio(17);
    QTest::mouseClick(&button, Qt::LeftButton);
    QTRY_COMPARE(sysfs.firstLine("gpio17/value"), QByteArray("0"));
    SysfsJournal journal(sysfs);
    MessageLog log;

    QCOMPARE(chip.write("gpio17/direction", outside), 0);
    QTRY_VERIFY(log.count("mode changed !") >= 1);
    if (!answer.isEmpty())
        QTRY_COMPARE(sysfs.firstLine("gpio17/direction"), QByteArray("out"));
    QTest::qWait(100);
    // Written back once, the direction with the level shown; the colour stays.
    QCOMPARE(journal.summary(), answer);
    QCOMPARE(log.count("mode changed !"), log.lines().size());
    QCOMPARE(button.styleSheet(), gray);
    QCOMPARE(chip.level(17), level);

    // And the button goes on where it was: the next click pulses.
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(sysfs.firstLine("gpio17/value"), QByteArray("1"));
    QCOMPARE(chip.level(17), true);
    // The binding's edge is the one write refused.
    QCOMPARE(errors.lines().size(), 1);
}

void tst_GpioOutput::directionGuardDuringPulse()
{
    SysfsFixture sysfs;
    KernelChip chip(sysfs, testrig::boardDefaultChip);
    StderrCapture errors;
    QWidget parent;
    GpioOutput button(&parent);
    button.setGpio(17);
    SysfsJournal journal(sysfs);

    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(chip.write("gpio17/direction", "in\n"), 0);
    // The guard keeps the pulse's high level, and the pulse still ends on time.
    QTRY_COMPARE(journal.summary(), (QStringList { "gpio17/value=1", "gpio17/direction=high",
                                                   "gpio17/value=0" }));
    QCOMPARE(sysfs.read("gpio17/direction"), QByteArray("out\n"));
    QCOMPARE(chip.level(17), false);
    QCOMPARE(button.styleSheet(), gray);
}

GPIO_TEST_MAIN(tst_GpioOutput)
#include "tst_gpiooutput.moc"
