#include "board.h"
#include "kernelchip.h"
#include "sysfsfixture.h"

#include "gpio.h"

#include <QElapsedTimer>

#include <cerrno>
#include <memory>

using namespace velgor;

namespace {

// Opens the class's own low-level calls to the tests.
class Line : public GPIO
{
public:
    using GPIO::GPIO;
    using GPIO::exportGPIO;
    using GPIO::unexportGPIO;
};

enum Operation { Direction, Value, Edge };

int set(GPIO &line, Operation operation, int value)
{
    switch (operation) {
    case Direction:
        return line.setDirection(static_cast<GPIO_DIRECTION>(value));
    case Value:
        return line.setValue(static_cast<GPIO_VALUE>(value));
    case Edge:
        return line.setEdgeType(static_cast<GPIO_EDGE>(value));
    }
    return 0;
}

int get(GPIO &line, Operation operation)
{
    switch (operation) {
    case Direction:
        return line.getDirection();
    case Value:
        return line.getValue();
    case Edge:
        return line.getEdgeType();
    }
    return -1;
}

const char *fileOf(Operation operation)
{
    switch (operation) {
    case Direction:
        return "direction";
    case Value:
        return "value";
    case Edge:
        return "edge";
    }
    return "";
}

} // namespace

Q_DECLARE_METATYPE(Operation)

class tst_Gpio : public QObject
{
    Q_OBJECT

private slots:
    void construction_data();
    void construction();
    void destructionUnexports();
    void setterTexts_data();
    void setterTexts();
    void outOfRangeWritesNothing_data();
    void outOfRangeWritesNothing();
    void getterRecognition_data();
    void getterRecognition();
    void unreadableFiles_data();
    void unreadableFiles();
    void writeToMissingFile();
    void refusedWriteIsReported_data();
    void refusedWriteIsReported();
    void kernelAnswerIsReported_data();
    void kernelAnswerIsReported();
    void writeFailingOnDevice();
    void exportOfExportedLine();
    void refusedExportIsReported();
    void chipInterface();
};

void tst_Gpio::construction_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("exported");
    QTest::addColumn<QString>("directory");

    QTest::newRow("line 17") << 17 << "17" << "gpio17";
    QTest::newRow("line 0") << 0 << "0" << "gpio0";
    QTest::newRow("negative line") << -4 << "-4" << "gpio-4";
}

void tst_Gpio::construction()
{
    QFETCH(int, number);
    QFETCH(QString, exported);
    QFETCH(QString, directory);

    SysfsFixture sysfs;
    SysfsJournal journal(sysfs);

    QElapsedTimer clock;
    clock.start();
    Line line(number);
    QVERIFY2(clock.elapsed() >= 250 && clock.elapsed() < 400,
             qPrintable(QString("the export is followed by a 250 ms wait, not %1 ms").arg(clock.elapsed())));
    QCOMPARE(line.getNumber(), number);
    QCOMPARE(journal.summary(), QStringList { "export=" + exported });

    // The object addresses the line's own directory.
    sysfs.addLine(number);
    journal.clear();
    QCOMPARE(line.setValue(HIGH), 0);
    QCOMPARE(journal.summary(), QStringList { directory + "/value=1" });
}

void tst_Gpio::destructionUnexports()
{
    SysfsFixture sysfs;
    sysfs.addLine(17);
    SysfsJournal journal(sysfs);

    auto line = std::make_unique<Line>(17);
    line.reset();
    QCOMPARE(journal.summary(), (QStringList { "export=17", "unexport=17" }));
}

void tst_Gpio::setterTexts_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("direction in") << Direction << int(INPUT) << QByteArray("in");
    QTest::newRow("direction out") << Direction << int(OUTPUT) << QByteArray("out");
    QTest::newRow("value low") << Value << int(LOW) << QByteArray("0");
    QTest::newRow("value high") << Value << int(HIGH) << QByteArray("1");
    QTest::newRow("edge none") << Edge << int(NONE) << QByteArray("none");
    QTest::newRow("edge rising") << Edge << int(RISING) << QByteArray("rising");
    QTest::newRow("edge falling") << Edge << int(FALLING) << QByteArray("falling");
    QTest::newRow("edge both") << Edge << int(BOTH) << QByteArray("both");
}

void tst_Gpio::setterTexts()
{
    QFETCH(Operation, operation);
    QFETCH(int, value);
    QFETCH(QByteArray, text);

    SysfsFixture sysfs;
    sysfs.addLine(5, "garbage that is longer\n", "garbage that is longer\n",
                    "garbage that is longer\n");
    Line line(5);
    SysfsJournal journal(sysfs);
    StderrCapture errors;

    QCOMPARE(set(line, operation, value), 0);
    const QString file = QString("gpio5/") + fileOf(operation);
    // The text alone, replacing what the file held: no newline, no terminator.
    QCOMPARE(sysfs.read(file), text);
    QCOMPARE(journal.summary(), QStringList { file + '=' + text });
    QCOMPARE(errors.lines(), QStringList());
    // And the class recognises what it wrote.
    QCOMPARE(get(line, operation), value);
}

void tst_Gpio::outOfRangeWritesNothing_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("value");

    QTest::newRow("direction 2") << Direction << 2;
    QTest::newRow("direction -1") << Direction << -1;
    QTest::newRow("value 2") << Value << 2;
    QTest::newRow("value -1") << Value << -1;
    QTest::newRow("edge 4") << Edge << 4;
    QTest::newRow("edge -1") << Edge << -1;
}

void tst_Gpio::outOfRangeWritesNothing()
{
    QFETCH(Operation, operation);
    QFETCH(int, value);

    SysfsFixture sysfs;
    sysfs.addLine(5, "1\n", "out\n", "both\n");
    Line line(5);
    SysfsJournal journal(sysfs);
    StderrCapture errors;

    QCOMPARE(set(line, operation, value), -1);
    QCOMPARE(journal.summary(), QStringList());
    QCOMPARE(errors.lines(), QStringList());
}

void tst_Gpio::getterRecognition_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("expected");

    QTest::newRow("value 0 from the kernel") << Value << QByteArray("0\n") << int(LOW);
    QTest::newRow("value 0 without newline") << Value << QByteArray("0") << int(LOW);
    QTest::newRow("value 0, then more lines") << Value << QByteArray("0\n1\n") << int(LOW);
    QTest::newRow("value 1") << Value << QByteArray("1\n") << int(HIGH);
    QTest::newRow("value empty") << Value << QByteArray() << int(HIGH);
    QTest::newRow("value 00") << Value << QByteArray("00\n") << int(HIGH);
    QTest::newRow("value with blank") << Value << QByteArray("0 \n") << int(HIGH);

    QTest::newRow("direction in") << Direction << QByteArray("in\n") << int(INPUT);
    QTest::newRow("direction in without newline") << Direction << QByteArray("in") << int(INPUT);
    QTest::newRow("direction out") << Direction << QByteArray("out\n") << int(OUTPUT);
    QTest::newRow("direction in plus more") << Direction << QByteArray("in \n") << int(OUTPUT);
    QTest::newRow("direction inx") << Direction << QByteArray("inx") << int(OUTPUT);
    QTest::newRow("direction IN") << Direction << QByteArray("IN\n") << int(OUTPUT);
    QTest::newRow("direction empty") << Direction << QByteArray() << int(OUTPUT);

    QTest::newRow("edge none") << Edge << QByteArray("none\n") << int(NONE);
    QTest::newRow("edge rising") << Edge << QByteArray("rising\n") << int(RISING);
    QTest::newRow("edge falling") << Edge << QByteArray("falling\n") << int(FALLING);
    QTest::newRow("edge both") << Edge << QByteArray("both\n") << int(BOTH);
    QTest::newRow("edge both without newline") << Edge << QByteArray("both") << int(BOTH);
    QTest::newRow("edge Both") << Edge << QByteArray("Both\n") << int(NONE);
    QTest::newRow("edge empty") << Edge << QByteArray() << int(NONE);
}

void tst_Gpio::getterRecognition()
{
    QFETCH(Operation, operation);
    QFETCH(QByteArray, content);
    QFETCH(int, expected);

    SysfsFixture sysfs;
    sysfs.addLine(7);
    Line line(7);
    sysfs.write(QString("gpio7/") + fileOf(operation), content);
    SysfsJournal journal(sysfs);

    QCOMPARE(get(line, operation), expected);
    QCOMPARE(journal.summary(), QStringList());
}

void tst_Gpio::unreadableFiles_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("expected");

    QTest::newRow("value reads high") << Value << int(HIGH);
    QTest::newRow("direction reads output") << Direction << int(OUTPUT);
    QTest::newRow("edge reads none") << Edge << int(NONE);
}

void tst_Gpio::unreadableFiles()
{
    QFETCH(Operation, operation);
    QFETCH(int, expected);

    SysfsFixture sysfs;
    Line line(9); // never appears: nothing exports it in the testbed

    StderrCapture errors;
    QCOMPARE(get(line, operation), expected);
    QCOMPARE(errors.lines(),
             QStringList { "GPIO: read failed to open file : No such file or directory" });
}

void tst_Gpio::writeToMissingFile()
{
    SysfsFixture sysfs;
    // sysfs files cannot be created, only opened; a plain directory would let
    // the program create them, so take the whole class directory away.
    QVERIFY(QDir(sysfs.classDir()).removeRecursively());

    StderrCapture errors;
    QElapsedTimer clock;
    clock.start();
    Line line(9);
    // The wait follows a failed export too: udev may still be on its way.
    QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(line.exportGPIO(), -1);
    QCOMPARE(line.setValue(HIGH), -1);
    QCOMPARE(line.setDirection(OUTPUT), -1);
    QCOMPARE(line.setEdgeType(BOTH), -1);
    QCOMPARE(line.unexportGPIO(), -1);
    // The export of the constructor and the five calls above.
    const QString expected = "GPIO: write failed to open file : No such file or directory";
    QCOMPARE(errors.lines(), QStringList(QVector<QString>(6, expected).toList()));
}

void tst_Gpio::refusedWriteIsReported_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("overModel"); // a kernel chip's line, which would take it

    // What the kernel model does not give: it takes every direction the
    // class writes, and any value on an output. The kernel's own refusals:
    // kernelAnswerIsReported.
    QTest::newRow("direction refused")
            << Direction << int(OUTPUT) << EINVAL
            << "GPIO: write failed to write file /sys/class/gpio/gpio5/direction: Invalid argument"
            << false;
    QTest::newRow("direction refused, over the model")
            << Direction << int(OUTPUT) << EINVAL
            << "GPIO: write failed to write file /sys/class/gpio/gpio5/direction: Invalid argument"
            << true;
    QTest::newRow("value refused, over the model")
            << Value << int(HIGH) << EIO
            << "GPIO: write failed to write file /sys/class/gpio/gpio5/value: Input/output error"
            << true;
}

void tst_Gpio::refusedWriteIsReported()
{
    QFETCH(Operation, operation);
    QFETCH(int, value);
    QFETCH(int, error);
    QFETCH(QString, message);
    QFETCH(bool, overModel);

    SysfsFixture sysfs;
    std::unique_ptr<KernelChip> chip;
    if (overModel)
        chip = std::make_unique<KernelChip>(sysfs, 1, 32);
    else
        sysfs.addLine(5);
    Line line(5);
    if (chip)
        QCOMPARE(chip->write("gpio5/direction", "out"), 0);
    SysfsJournal journal(sysfs);
    const QString file = QString("gpio5/") + fileOf(operation);
    journal.refuse(file, error);

    StderrCapture errors;
    QCOMPARE(set(line, operation, value), -1);
    QCOMPARE(errors.lines(), QStringList { message });
    // Refused before the model sees it: the line is as it was.
    if (chip) {
        QCOMPARE(chip->level(5), false);
        QCOMPARE(chip->model().show(5, gpioboard::Attribute::Direction), std::string("out\n"));
    }
}

void tst_Gpio::kernelAnswerIsReported_data()
{
    QTest::addColumn<QByteArray>("direction"); // the line's, set by another program
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("message");      // empty where the write is taken
    QTest::addColumn<QByteArray>("after");     // the file, as the kernel shows it

    QTest::newRow("edge on an output") << QByteArray("out") << Edge << int(BOTH)
            << "GPIO: write failed to write file /sys/class/gpio/gpio5/edge: Input/output error"
            << QByteArray("none\n");
    QTest::newRow("edge on a high output") << QByteArray("high") << Edge << int(RISING)
            << "GPIO: write failed to write file /sys/class/gpio/gpio5/edge: Input/output error"
            << QByteArray("none\n");
    QTest::newRow("no edge on an output") << QByteArray("out") << Edge << int(NONE)
            << QString() << QByteArray("none\n");
    QTest::newRow("edge on an input") << QByteArray("in") << Edge << int(FALLING)
            << QString() << QByteArray("falling\n");
    QTest::newRow("value on an input") << QByteArray("in") << Value << int(HIGH)
            << "GPIO: write failed to write file /sys/class/gpio/gpio5/value: Operation not permitted"
            << QByteArray("0\n");
    QTest::newRow("value on an output") << QByteArray("out") << Value << int(HIGH)
            << QString() << QByteArray("1\n");
    QTest::newRow("out on a high output") << QByteArray("high") << Direction << int(OUTPUT)
            << QString() << QByteArray("out\n");
}

// The kernel's refusals, from the kernel model: no test sets them.
void tst_Gpio::kernelAnswerIsReported()
{
    QFETCH(QByteArray, direction);
    QFETCH(Operation, operation);
    QFETCH(int, value);
    QFETCH(QString, message);
    QFETCH(QByteArray, after);

    SysfsFixture sysfs;
    KernelChip chip(sysfs, gpioboard::boardDefaultChip);
    Line line(5);
    QCOMPARE(chip.write("gpio5/direction", direction), 0);
    SysfsJournal journal(sysfs);

    StderrCapture errors;
    QCOMPARE(set(line, operation, value), message.isEmpty() ? 0 : -1);
    QCOMPARE(errors.lines(), message.isEmpty() ? QStringList() : QStringList { message });
    const QString file = QString("gpio5/") + fileOf(operation);
    QCOMPARE(sysfs.read(file), after);
    QCOMPARE(journal.summary().size(), 1);
    QVERIFY(journal.summary().first().startsWith(file + '='));
}

void tst_Gpio::writeFailingOnDevice()
{
    SysfsFixture sysfs;
    sysfs.addLine(5);
    Line line(5);
    // Opens fine and refuses every byte, as a file the kernel will not take.
    sysfs.link("gpio5/value", "/dev/full");

    StderrCapture errors;
    QCOMPARE(line.setValue(HIGH), -1);
    QCOMPARE(errors.lines(), QStringList {
        "GPIO: write failed to write file /sys/class/gpio/gpio5/value: No space left on device" });
}

void tst_Gpio::exportOfExportedLine()
{
    SysfsFixture sysfs;
    KernelChip chip(sysfs, gpioboard::boardDefaultChip);
    // Another program's high output, with the edge it set while an input:
    // the kernel answers EBUSY to the export of a line that is exported.
    QCOMPARE(chip.write("export", "5"), 0);
    QCOMPARE(chip.write("gpio5/edge", "both"), 0);
    QCOMPARE(chip.write("gpio5/direction", "high"), 0);
    SysfsJournal journal(sysfs);

    StderrCapture errors;
    Line line(5);
    QCOMPARE(line.exportGPIO(), 0);
    QCOMPARE(line.getValue(), HIGH);
    QCOMPARE(line.setValue(LOW), 0);
    QCOMPARE(sysfs.read("gpio5/value"), QByteArray("0\n"));
    QCOMPARE(chip.level(5), false);
    QCOMPARE(errors.lines(), QStringList());
    // One write per call, the constructor's and the one above.
    QCOMPARE(journal.summary("export"), (QStringList { "export=5", "export=5" }));
}

void tst_Gpio::refusedExportIsReported()
{
    SysfsFixture sysfs;
    // The kernel has no line -4: cut to 32 bits, it is on no chip.
    KernelChip chip(sysfs, gpioboard::boardDefaultChip);
    SysfsJournal journal(sysfs);

    StderrCapture errors;
    QElapsedTimer clock;
    clock.start();
    Line line(-4);
    QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(line.exportGPIO(), -1);
    const QString expected =
            "GPIO: write failed to write file /sys/class/gpio/export: Invalid argument";
    // The constructor's export and the one above; each is written once.
    QCOMPARE(errors.lines(), (QStringList { expected, expected }));
    QCOMPARE(journal.summary(), (QStringList { "export=-4", "export=-4" }));
}

// Without the legacy interface a line is an offset on one chip's chipX:
// exported there, its files in chipX/gpioY/, and no edge file to write.
void tst_Gpio::chipInterface()
{
    SysfsFixture sysfs;
    sysfs.remove("export");
    sysfs.remove("unexport");
    QDir().mkpath(sysfs.path("chip1/gpio5"));
    sysfs.write("chip1/export", QByteArray());
    sysfs.write("chip1/unexport", QByteArray());
    sysfs.write("chip1/gpio5/direction", "in\n");
    sysfs.write("chip1/gpio5/value", "1\n");
    SysfsJournal journal(sysfs);
    StderrCapture errors;

    useChipInterface("chip1");
    auto line = std::make_unique<Line>(5);
    QCOMPARE(QString::fromStdString(attributePath(5, "value")), QString("/sys/class/gpio/chip1/gpio5/value"));
    QCOMPARE(line->getValue(), HIGH);
    QCOMPARE(line->setDirection(OUTPUT), 0);
    QCOMPARE(line->setEdgeType(BOTH), -1);
    QCOMPARE(line->getEdgeType(), NONE);
    QCOMPARE(line->setValue(LOW), 0);
    line.reset();
    useChipInterface(std::string());

    QCOMPARE(journal.summary(), (QStringList {"chip1/export=5", "chip1/gpio5/direction=out",
                                              "chip1/gpio5/value=0", "chip1/unexport=5"}));
    // Leaving out the edge step is no failure to report.
    QCOMPARE(errors.lines(), QStringList());
    QCOMPARE(QString::fromStdString(attributePath(5, "value")), QString("/sys/class/gpio/gpio5/value"));
}

GPIO_TEST_MAIN(tst_Gpio)
#include "tst_gpio.moc"
