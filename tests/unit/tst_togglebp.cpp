// The latching button (ToggleBp): unbound, its binding, clicks that
// latch, the direction guard, and no file left open.

#include "kernelchip.h"
#include "sysfsfixture.h"

#include "togglebp.h"

#include <QWidget>

namespace {

const QString blue = "background-color: blue;border-style: solid;border-color: black;border-width: 2px;";
const QString gray = "background-color: gray;border-style: solid;border-color: black;border-width: 2px;";

} // namespace

class tst_ToggleBp : public QObject
{
    Q_OBJECT

private slots:
    void unboundButton();
    void binding();
    void clicksLatch();
    void directionGuard_data();
    void directionGuard();
    void noFileStaysOpen();
};

void tst_ToggleBp::unboundButton()
{
    SysfsFixture sysfs;
    SysfsJournal journal(sysfs);
    MessageLog log;
    QWidget parent;
    ToggleBp button(&parent);

    QTest::mouseClick(&button, Qt::LeftButton);
    QVERIFY(QMetaObject::invokeMethod(&button, "clic"));
    QVERIFY(QMetaObject::invokeMethod(&button, "modeChanged"));
    button.update();

    QCOMPARE(button.styleSheet(), QString());
    QCOMPARE(journal.summary(), QStringList());
    QCOMPARE(log.lines(), QStringList());
}

void tst_ToggleBp::binding()
{
    SysfsFixture sysfs;
    sysfs.addLine(21, "1\n");
    SysfsJournal journal(sysfs);
    MessageLog log;
    QWidget parent;
    ToggleBp button(&parent);

    button.setGpio(21);
    QCOMPARE(journal.summary(), (QStringList { "export=21", "gpio21/direction=out",
                                               "gpio21/edge=both", "gpio21/value=0" }));
    QCOMPARE(button.text(), QString("21"));
    QCOMPARE(button.styleSheet(), gray);

    button.setGpio(22);
    QCOMPARE(button.text(), QString("21"));
    QTest::qWait(100);
    QCOMPARE(log.lines(), QStringList { "erreur : gpio deja défini" });
}

void tst_ToggleBp::clicksLatch()
{
    SysfsFixture sysfs;
    sysfs.addLine(21);
    QWidget parent;
    ToggleBp button(&parent);
    button.setGpio(21);

    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(sysfs.read("gpio21/value"), QByteArray("1"));
    QCOMPARE(button.styleSheet(), blue);
    // Latched: no timer brings it back.
    QTest::qWait(200);
    QCOMPARE(sysfs.read("gpio21/value"), QByteArray("1"));

    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(sysfs.read("gpio21/value"), QByteArray("0"));
    QCOMPARE(button.styleSheet(), gray);
}

void tst_ToggleBp::directionGuard_data()
{
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QByteArray>("level");
    QTest::addColumn<QString>("style");

    // The guard makes the line an output at the level the button shows, in
    // one write, so that the line goes on matching the colour.
    QTest::newRow("latched on") << 1 << QByteArray("1") << blue;
    QTest::newRow("off") << 2 << QByteArray("0") << gray;
}

// On the kernel model: another program makes the line an input, the guard
// makes it an output again (which drives it low) and puts back its level.
void tst_ToggleBp::directionGuard()
{
    QFETCH(int, clicks);
    QFETCH(QByteArray, level);
    QFETCH(QString, style);

    SysfsFixture sysfs;
    KernelChip chip(sysfs, testrig::boardDefaultChip);
    StderrCapture errors;
    QWidget parent;
    ToggleBp button(&parent);
    button.setGpio(21);
    for (int i = 0; i < clicks; ++i)
        QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(chip.level(21), level == "1");
    SysfsJournal journal(sysfs);
    MessageLog log;

    const QByteArray direction = level == "1" ? "high" : "low";
    QCOMPARE(chip.write("gpio21/direction", "in\n"), 0);
    QTRY_COMPARE(sysfs.firstLine("gpio21/direction"), QByteArray("out"));
    QTest::qWait(100);
    QVERIFY(log.count("mode changed !") >= 1);
    QCOMPARE(journal.summary(), QStringList { "gpio21/direction=" + direction });
    QCOMPARE(sysfs.firstLine("gpio21/value"), level);
    QCOMPARE(chip.level(21), level == "1");
    QCOMPARE(button.styleSheet(), style);

    // The next click flips what the line shows.
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(sysfs.firstLine("gpio21/value"), QByteArray(level == "1" ? "0" : "1"));
    QCOMPARE(chip.level(21), level != "1");
    // Only the binding's edge is refused: the line is an output by then.
    QCOMPARE(errors.lines(), QStringList {
        "GPIO: write failed to write file /sys/class/gpio/gpio21/edge: Input/output error" });
}

// Every access opens, reads or writes, and closes its file: nothing is held
// open between two.
void tst_ToggleBp::noFileStaysOpen()
{
    SysfsFixture sysfs;
    sysfs.addLine(21);
    QVERIFY(sysfs.openFiles().isEmpty());
    QWidget parent;
    ToggleBp button(&parent);
    MessageLog log;

    button.setGpio(21);
    QCOMPARE(sysfs.openFiles(), QStringList());
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(sysfs.read("gpio21/value"), QByteArray("1"));
    QCOMPARE(sysfs.openFiles(), QStringList());
    // The guard's read of the direction, and its writes.
    sysfs.write("gpio21/direction", "in\n");
    QTRY_COMPARE(sysfs.read("gpio21/direction"), QByteArray("high"));
    QTRY_VERIFY(log.count("mode changed !") >= 2);
    QCOMPARE(sysfs.openFiles(), QStringList());
}

GPIO_TEST_MAIN(tst_ToggleBp)
#include "tst_togglebp.moc"
