// What the line object does for a binding beyond the plain reads and
// writes of its files: making a line an output at a level in one write of
// its direction, and naming, once, a line whose directory is missing after
// its export.

#include "sysfsfixture.h"

#include "gpio.h"

#include <cerrno>

using namespace velgor;

namespace {

// Opens the class's own low-level calls to the tests.
class Line : public GPIO
{
public:
    using GPIO::GPIO;
};

} // namespace

class tst_GpioBinding : public QObject
{
    Q_OBJECT

private slots:
    void outputAtLevel_data();
    void outputAtLevel();
    void missingDirectoryIsNamed_data();
    void missingDirectoryIsNamed();
};

void tst_GpioBinding::outputAtLevel_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("activeLow");
    QTest::addColumn<QByteArray>("text");

    // One write makes the line an output at the level: never "out" first.
    QTest::newRow("high") << int(HIGH) << QByteArray() << QByteArray("high");
    QTest::newRow("low") << int(LOW) << QByteArray() << QByteArray("low");
    QTest::newRow("high, not inverted") << int(HIGH) << QByteArray("0\n") << QByteArray("high");
    // The kernel takes the text as the raw level, below active_low.
    QTest::newRow("high, inverted") << int(HIGH) << QByteArray("1\n") << QByteArray("low");
    QTest::newRow("low, inverted") << int(LOW) << QByteArray("1\n") << QByteArray("high");
    QTest::newRow("out of range") << 2 << QByteArray() << QByteArray();
    QTest::newRow("negative") << -1 << QByteArray("1\n") << QByteArray();
}

void tst_GpioBinding::outputAtLevel()
{
    QFETCH(int, level);
    QFETCH(QByteArray, activeLow);
    QFETCH(QByteArray, text);

    SysfsFixture sysfs;
    sysfs.addLine(5, "1\n", "in\n");
    if (!activeLow.isEmpty())
        sysfs.write("gpio5/active_low", activeLow);
    Line line(5);
    SysfsJournal journal(sysfs);
    StderrCapture errors;

    QCOMPARE(line.setOutput(static_cast<GPIO_VALUE>(level)), text.isEmpty() ? -1 : 0);
    QCOMPARE(journal.summary(), text.isEmpty() ? QStringList() : QStringList { "gpio5/direction=" + text });
    // A line without active_low is not an error of its own.
    QCOMPARE(errors.lines(), QStringList());
    QCOMPARE(line.getDirection(), text.isEmpty() ? INPUT : OUTPUT);
}

void tst_GpioBinding::missingDirectoryIsNamed_data()
{
    QTest::addColumn<int>("refusal");     // the export's errno, 0 when it is taken
    QTest::addColumn<bool>("directory");  // whether the line's directory is there after it
    QTest::addColumn<QStringList>("lines");

    // A line requested through the character device, or by a driver: the
    // kernel refuses the export, and no directory appears.
    QTest::newRow("held elsewhere") << EBUSY << false << QStringList {
            "gpiopanel: line 5 is held by another program or a driver: the kernel refused its export "
            "(Device or resource busy)" };
    // Exported earlier (the last run's): refused too, and ready to use.
    QTest::newRow("exported before") << EBUSY << true << QStringList();
    QTest::newRow("exported") << 0 << true << QStringList();
    QTest::newRow("taken, no directory") << 0 << false << QStringList {
            "gpiopanel: line 5 cannot be used: /sys/class/gpio/gpio5/ did not appear after its export" };
    QTest::newRow("no such line") << EINVAL << false << QStringList {
            "GPIO: write failed to write file /sys/class/gpio/export: Invalid argument",
            "gpiopanel: line 5 cannot be used: the kernel refused its export (Invalid argument)" };
}

void tst_GpioBinding::missingDirectoryIsNamed()
{
    QFETCH(int, refusal);
    QFETCH(bool, directory);
    QFETCH(QStringList, lines);

    SysfsFixture sysfs;
    if (directory)
        sysfs.addLine(5);
    SysfsJournal journal(sysfs);
    if (refusal)
        journal.refuse("export", refusal);

    StderrCapture errors;
    Line line(5);
    // Said once, by the binding's export, and the specified lines as they were.
    QCOMPARE(errors.lines(), lines);
}

GPIO_TEST_MAIN(tst_GpioBinding)
#include "tst_gpiobinding.moc"
