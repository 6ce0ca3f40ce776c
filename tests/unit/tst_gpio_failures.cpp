#include "tst_gpio.h"

#include "board.h"
#include "kernelchip.h"
#include "sysfsfixture.h"

#include <QElapsedTimer>

#include <cerrno>
#include <memory>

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
    // The export of the constructor, the line named once, and the five
    // calls above.
    const QString expected = "GPIO: write failed to open file : No such file or directory";
    QStringList lines = QVector<QString>(6, expected).toList();
    lines.insert(1, "gpiopanel: line 9 cannot be used: /sys/class/gpio/export cannot be opened "
                    "(No such file or directory)");
    QCOMPARE(errors.lines(), lines);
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
        QCOMPARE(chip->model().show(5, kernelmodel::Attribute::Direction), std::string("out\n"));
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
    KernelChip chip(sysfs, testrig::boardDefaultChip);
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
    KernelChip chip(sysfs, testrig::boardDefaultChip);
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
    KernelChip chip(sysfs, testrig::boardDefaultChip);
    SysfsJournal journal(sysfs);

    StderrCapture errors;
    QElapsedTimer clock;
    clock.start();
    Line line(-4);
    QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(line.exportGPIO(), -1);
    const QString expected =
            "GPIO: write failed to write file /sys/class/gpio/export: Invalid argument";
    // The constructor's export, the line it leaves without a directory,
    // and the export above; each is written once.
    QCOMPARE(errors.lines(), (QStringList { expected,
                                            "gpiopanel: line -4 cannot be used: the kernel refused its "
                                            "export (Invalid argument)",
                                            expected }));
    QCOMPARE(journal.summary(), (QStringList { "export=-4", "export=-4" }));
}

// Without the legacy interface a line is an offset on one chip's chipX:
// exported there, its files in chipX/gpioY/, and no edge file to write.
