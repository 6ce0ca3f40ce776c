/*
 * Runs a Line against a throwaway directory tree and checks what each call returns together with
 * what the journal saw written. The table-driven slots pass an Operation through set(), get() and
 * fileOf(), so one body covers direction, value and edge. Where the journal is created matters:
 * before the line if the constructor's export belongs to the expected summary, after it if the
 * summary should hold the tested call alone.
 */
#include "tst_gpio.h"

#include "sysfsfixture.h"

#include <QElapsedTimer>

#include <memory>

void tst_Gpio::construction_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("exported");
    QTest::addColumn<QString>("directory");

    QTest::newRow("line 17") << 17 << "17" << "gpio17";
    QTest::newRow("line 0") << 0 << "0" << "gpio0";
    // The number is not checked on the way through: -4 is exported as the text "-4" and addressed
    // as gpio-4.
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
    // A second 250 ms wait would bring the total to 500 ms and break the upper bound; the 150 ms
    // between the bounds is slack for a busy machine.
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
    // Destroys the line while the journal can still be queried; a plain local would be unexported
    // only after the comparison.
    line.reset();
    QCOMPARE(journal.summary(), (QStringList { "export=17", "unexport=17" }));
}

void tst_Gpio::setterTexts_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("text");

    // A cell must have exactly its column's type, hence int() around the enumerators and
    // QByteArray around the text, which as a bare literal would be stored as a QString.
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
    // Longer than any text written below, so a write that failed to truncate would show: "in"
    // would leave "inrbage that is longer".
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
    // The negative rows catch a range check that looks at the upper end alone.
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

    // The return value is the sole sign of the refusal: unlike a failed write, it prints nothing.
    QCOMPARE(set(line, operation, value), -1);
    QCOMPARE(journal.summary(), QStringList());
    QCOMPARE(errors.lines(), QStringList());
}

void tst_Gpio::getterRecognition_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("expected");

    // The first line must be exactly "0" to read as low; other content, even "00" or an empty
    // file, reads as high.
    QTest::newRow("value 0 from the kernel") << Value << QByteArray("0\n") << int(LOW);
    QTest::newRow("value 0 without newline") << Value << QByteArray("0") << int(LOW);
    QTest::newRow("value 0, then more lines") << Value << QByteArray("0\n1\n") << int(LOW);
    QTest::newRow("value 1") << Value << QByteArray("1\n") << int(HIGH);
    QTest::newRow("value empty") << Value << QByteArray() << int(HIGH);
    QTest::newRow("value 00") << Value << QByteArray("00\n") << int(HIGH);
    QTest::newRow("value with blank") << Value << QByteArray("0 \n") << int(HIGH);

    // Likewise an exact, case-sensitive match on "in", with output as the fallback.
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
    // Unrecognised edge text falls back to none.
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
    // Written after the line is constructed, so the getter must read the file when called for the
    // row to pass.
    sysfs.write(QString("gpio7/") + fileOf(operation), content);
    SysfsJournal journal(sysfs);

    QCOMPARE(get(line, operation), expected);
    QCOMPARE(journal.summary(), QStringList());
}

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

    // Must precede the construction, because the setting decides which export file the constructor
    // writes to.
    useChipInterface("chip1");
    auto line = std::make_unique<Line>(5);
    QCOMPARE(QString::fromStdString(attributePath(5, "value")), QString("/sys/class/gpio/chip1/gpio5/value"));
    QCOMPARE(line->getValue(), HIGH);
    QCOMPARE(line->setDirection(OUTPUT), 0);
    // chip1/gpio5 has no edge file, so the setter returns -1 without a journal entry and the
    // getter gives its fallback.
    QCOMPARE(line->setEdgeType(BOTH), -1);
    QCOMPARE(line->getEdgeType(), NONE);
    QCOMPARE(line->setValue(LOW), 0);
    // The line has to go before the setting is changed back, or its unexport would not reach
    // chip1/unexport.
    line.reset();
    // The setting is not tied to a line and outlives this one; left in place, it would send later
    // slots to chip1 paths.
    useChipInterface(std::string());

    QCOMPARE(journal.summary(), (QStringList {"chip1/export=5", "chip1/gpio5/direction=out",
                                              "chip1/gpio5/value=0", "chip1/unexport=5"}));
    // Leaving out the edge step is no failure to report.
    QCOMPARE(errors.lines(), QStringList());
    QCOMPARE(QString::fromStdString(attributePath(5, "value")), QString("/sys/class/gpio/gpio5/value"));
}


// No .moc include follows, since the Q_OBJECT class is declared in the header.
GPIO_TEST_MAIN(tst_Gpio)
