/*
 * Runs line lists that mix names, ranges and numbers through the line map, and then through the
 * whole choice of command line and file, comparing the lines or the exact refusal text. Each test
 * builds its chips twice, once as sysfs entries that give the base numbers and once as fake
 * character devices that give names and users. A name thus becomes a line number by adding its
 * offset to the chip's base. The rows hold inputs and expected results, so their numbers are tied
 * to the chips set up in the test body that reads them.
 */
#include "sysfsfixture.h"

#include "fakelineinfo.h"
#include "linechoice.h"
#include "tst_linemap.h"

#include <QTemporaryDir>

// Lines by the names the chips' character devices give them: a Raspberry
// Pi 4's, whose device tree names GPIO0 and GPIO1 ID_SDA and ID_SCL, and
// its expander's, one of whose names the test repeats.
void tst_LineMap::names_data()
{
    QTest::addColumn<QString>("chip");        // null: no --chip
    QTest::addColumn<QString>("list");
    QTest::addColumn<QVector<int>>("lines");
    QTest::addColumn<QString>("error");

    QTest::newRow("a name") << QString() << "GPIO17" << QVector<int> {529} << QString();
    // With no chip chosen a bare number is already a line number: 3 stays 3, on the chip whose
    // base is 0, while GPIO4 becomes 512 + 4 = 516.
    QTest::newRow("names and numbers") << QString() << "GPIO4,GPIO17,3" << QVector<int> {516, 529, 3} << QString();
    QTest::newRow("a range of names") << QString() << "GPIO4-GPIO13" << span(516, 525) << QString();
    QTest::newRow("a range and a name") << QString() << "GPIO4-GPIO5,ID_SCL" << QVector<int> {516, 517, 513}
                                        << QString();
    // Choosing a chip changes what a bare number means: 5 is now an offset, 512 + 5 = 517. A name
    // gives the same line as before, 529.
    QTest::newRow("on the chosen chip: offsets") << "pinctrl-bcm2711" << "GPIO17,5" << QVector<int> {529, 517}
                                                 << QString();
    // ID_SDA is offset 0 of the first chip and offset 7 of the expander; the chosen chip settles
    // which, where the same list without one is refused below.
    QTest::newRow("on two chips, one chosen") << "pinctrl-bcm2711" << "ID_SDA" << QVector<int> {512} << QString();
    // Offset 20 is in use too, but by "sysfs", and that use does not refuse the line as the one by
    // "serial" does.
    QTest::newRow("exported through sysfs") << QString() << "GPIO20" << QVector<int> {532} << QString();

    QTest::newRow("no such name") << QString() << "GPIO99" << QVector<int>()
        << "--lines: no line is named \"GPIO99\" on any GPIO chip here";
    QTest::newRow("in another case") << QString() << "gpio17" << QVector<int>()
        << "--lines: no line is named \"gpio17\" on any GPIO chip here";
    QTest::newRow("not on the chosen chip") << "raspberrypi-exp-gpio" << "GPIO17" << QVector<int>()
        << "--lines: no line is named \"GPIO17\" on gpiochip570 (\"raspberrypi-exp-gpio\")";
    // The names stop at GPIO27, so the start of the range is found and the refusal names the end
    // that is not.
    QTest::newRow("a range past the names") << QString() << "GPIO26-GPIO28" << QVector<int>()
        << "--lines: no line is named \"GPIO28\" on any GPIO chip here";
    QTest::newRow("a range backwards") << QString() << "GPIO13-GPIO4" << QVector<int>()
        << "--lines: the range GPIO13-GPIO4 runs backwards";
    QTest::newRow("on two chips") << QString() << "ID_SDA" << QVector<int>()
        << "--lines: \"ID_SDA\" names 2 lines (gpiochip512 offset 0, gpiochip570 offset 7); choose the chip, "
           "or the line by its number";
    QTest::newRow("used by a driver") << QString() << "GPIO2,GPIO14" << QVector<int>()
        << "--lines: \"GPIO14\" (offset 14 of gpiochip512) is used by \"serial\"; the panel does not drive or "
           "watch a line that a driver holds";
    QTest::newRow("a range over a used line") << QString() << "GPIO10-GPIO15" << QVector<int>()
        << "--lines: \"GPIO14\" (offset 14 of gpiochip512) is used by \"serial\"; the panel does not drive or "
           "watch a line that a driver holds";
    // Duplicates are found on the resolved numbers, GPIO4 being 512 + 4 = 516, and the refusal
    // quotes the item that repeats the line.
    QTest::newRow("a name and its number") << QString() << "GPIO4,516" << QVector<int>()
        << "--lines: 516 is given twice in \"GPIO4,516\"; each line can be bound to one widget only";
    // GPIO2 to GPIO27 is 26 lines, two over the limit. The range also covers GPIO14, which a
    // driver holds, so this row fixes which of the two refusals is reported.
    QTest::newRow("a range past 24 lines") << QString() << "GPIO2-GPIO27" << QVector<int>()
        << "--lines: \"GPIO2-GPIO27\" names more than 24 lines; the panel has 24 widgets (16 lamps, then 8 buttons)";
}

void tst_LineMap::names()
{
    QFETCH(QString, chip);
    QFETCH(QString, list);
    QFETCH(QVector<int>, lines);
    QFETCH(QString, error);

    SysfsFixture sysfs;
    sysfs.addChip(512, "pinctrl-bcm2711", 58);
    sysfs.addChip(570, "raspberrypi-exp-gpio", 8);
    sysfs.addChip(0, "gpio-mockup-A", 8);
    FakeLineInfo devices;
    // A name's index in this list is its offset on the chip, so the order matters: the loop puts
    // GPIO2 at index 2 and GPIO27 at index 27.
    QStringList names {"ID_SDA", "ID_SCL"};
    for (int offset = 2; offset < 28; ++offset)
        names << QStringLiteral("GPIO%1").arg(offset);
    // The 28 names are padded with 30 null ones, to match the 58 lines that the sysfs chip has.
    while (names.size() < 58)
        names << QString();
    devices.add(0, "pinctrl-bcm2711", names);
    devices.use(0, 14, "serial", true);
    devices.use(0, 20, "sysfs", false);
    devices.add(1, "raspberrypi-exp-gpio",
                {"BT_ON", "WL_ON", "PWR_LED_OFF", "GLOBAL_RESET", "VDD_SD_IO_SEL", "CAM_GPIO", "SD_PWR_ON", "ID_SDA"});
    devices.add(2, "gpio-mockup-A", {"", "", "", "", "", "", "", ""});
    SysfsJournal journal(sysfs);

    ChipList chipList;
    QVERIFY(chipList.read());
    chipList.readLines(devices);
    LineMap map(chipList);
    // The steps stop at the first refusal, which is the one compared below. A null chip skips
    // chooseChip(), so resolve() then looks on every chip.
    const bool taken = map.parse(list) && (chip.isNull() || map.chooseChip(chip)) && map.resolve();
    QCOMPARE(said(map, taken), error);
    QCOMPARE(taken, error.isEmpty());
    // Rows that expect a refusal leave their lines empty, and those are not compared.
    if (taken)
        QCOMPARE(map.lines(), lines);
    // Refused or not, nothing is written before the binding.
    QCOMPARE(journal.summary(), QStringList());
}

// The whole choice with names, from the command line or a configuration
// file, and the names the widgets are given: each source phrases the
// refusal its own way.
void tst_LineMap::choiceByName_data()
{
    QTest::addColumn<QString>("options");   // "lines=..." or "chip=...;lines=..."; empty: none
    QTest::addColumn<QString>("file");      // its text; empty: no file
    QTest::addColumn<QVector<int>>("lines");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("error");     // %file: the file's path

    QTest::newRow("command line") << "lines=GPIO1,3,GPIO2" << "" << QVector<int> {513, 3, 514}
                                  << QStringList {"GPIO1", "", "GPIO2"} << QString();
    QTest::newRow("a file") << "" << "lines=GPIO1-GPIO2\n" << QVector<int> {513, 514}
                            << QStringList {"GPIO1", "GPIO2"} << QString();
    QTest::newRow("a file with its chip") << "" << "chip=pinctrl-bcm2711\nlines=GPIO2,0\n"
                                          << QVector<int> {514, 512} << QStringList {"GPIO2", "GPIO0"} << QString();
    QTest::newRow("numbers on a named chip") << "lines=512-513" << "" << QVector<int> {512, 513}
                                             << QStringList {"GPIO0", "GPIO1"} << QString();
    QTest::newRow("no such name, command line") << "lines=GPIO9" << "" << QVector<int>() << QStringList()
        << "--lines: no line is named \"GPIO9\" on any GPIO chip here";
    QTest::newRow("no such name, file") << "" << "lines=GPIO9\n" << QVector<int>() << QStringList()
        << "%file: lines: no line is named \"GPIO9\" on any GPIO chip here";
    // The same refusal as for the command line, but opening with the file's path and key in place
    // of the option.
    QTest::newRow("a used line, file chooses") << "" << "lines=GPIO3\n" << QVector<int>() << QStringList()
        << "%file: lines: \"GPIO3\" (offset 3 of gpiochip512) is used by \"serial\"; the panel does not drive "
           "or watch a line that a driver holds";
    // A file under the command line is checked for its form, as its
    // numbers are: the names are looked up where the file chooses.
    QTest::newRow("a used line, file under the command line") << "lines=513" << "lines=GPIO3\n"
        << QVector<int> {513} << QStringList {"GPIO1"} << QString();
    // The form is checked even where the command line chooses: the empty item refuses the whole
    // choice, though 513 alone would be taken.
    QTest::newRow("a malformed list, file under the command line") << "lines=513" << "lines=GPIO3,,4\n"
        << QVector<int>() << QStringList() << "%file: lines: \"GPIO3,,4\" has an empty item";
}

void tst_LineMap::choiceByName()
{
    QFETCH(QString, options);
    QFETCH(QString, file);
    QFETCH(QVector<int>, lines);
    QFETCH(QStringList, names);
    QFETCH(QString, error);

    SysfsFixture sysfs;
    sysfs.addChip(512, "pinctrl-bcm2711", 4);
    FakeLineInfo devices;
    devices.addNumbered(0, "pinctrl-bcm2711", 4);
    devices.use(0, 3, "serial", true);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("gpiopanel.conf");
    QVector<LineConfig::File> files;
    if (!file.isEmpty()) {
        // The stream must be closed before choose() reads the path, as written text may still be
        // buffered; leaving this block destroys it and does so.
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.toUtf8());
        files = {{path, true}};
    }
    LineChoice::Options commandLine;
    // Skipping empty parts matters for an empty option string: it would otherwise give one empty
    // part, which the else branch would take for a line list.
    for (const QString &option : options.split(';', Qt::SkipEmptyParts)) {
        // Everything after the first equals sign: "lines=GPIO1,3,GPIO2" gives "GPIO1,3,GPIO2".
        const QString value = option.section('=', 1);
        if (option.startsWith("chip="))
            commandLine.hasChip = true, commandLine.chip = value;
        else
            commandLine.hasLines = true, commandLine.lines = value;
    }

    LineChoice choice(QStringLiteral("/sys/class/gpio/"), &devices);
    const bool taken = choice.choose(commandLine, files);
    // The temporary directory's path is known only at run time, so the rows write %file and it is
    // filled in here, on a copy.
    QCOMPARE(choice.error(), QString(error).replace("%file", path));
    QCOMPARE(taken, error.isEmpty());
    if (taken) {
        QCOMPARE(choice.lines(), lines);
        QCOMPARE(choice.lineNames(), names);
    }
}

