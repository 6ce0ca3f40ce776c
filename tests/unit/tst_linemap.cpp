#include "sysfsfixture.h"

#include "fakelineinfo.h"
#include "linechoice.h"
#include "linemap.h"

#include <QTemporaryDir>

namespace {

// The refusal as the command line says it; empty when there is none.
QString said(const LineMap &map, bool taken)
{
    return taken ? QString() : map.refusal().asOption();
}

QVector<int> span(int first, int last)
{
    QVector<int> lines;
    for (int line = first; line <= last; ++line)
        lines << line;
    return lines;
}

// chipX, the per-chip interface's entry of a chip: label and ngpio, no base.
void addChipView(SysfsFixture &sysfs, int id, const QByteArray &label, int ngpio)
{
    const QString dir = QStringLiteral("chip%1").arg(id);
    QDir().mkpath(sysfs.path(dir));
    sysfs.write(dir + "/label", label + '\n');
    sysfs.write(dir + "/ngpio", QByteArray::number(ngpio) + '\n');
    sysfs.write(dir + "/export", QByteArray());
    sysfs.write(dir + "/unexport", QByteArray());
}

void withoutLegacy(SysfsFixture &sysfs)
{
    sysfs.remove("export");
    sysfs.remove("unexport");
}

} // namespace

class tst_LineMap : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void resolve_data();
    void resolve();
    void chipInterface_data();
    void chipInterface();
    void notice_data();
    void notice();
    void names_data();
    void names();
    void choiceByName_data();
    void choiceByName();
};

void tst_LineMap::parse_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QVector<int>>("lines");   // when it is taken
    QTest::addColumn<QString>("error");        // when it is refused

    QTest::newRow("one line") << "5" << QVector<int> {5} << QString();
    QTest::newRow("line 0") << "0" << QVector<int> {0} << QString();
    QTest::newRow("a chip's 24") << "513-536" << span(513, 536) << QString();
    QTest::newRow("ranges and numbers") << "2-17,530,531" << (span(2, 17) << 530 << 531) << QString();
    QTest::newRow("range of one") << "7-7" << QVector<int> {7} << QString();
    QTest::newRow("in the order given") << "20,3-4,1" << QVector<int> {20, 3, 4, 1} << QString();
    QTest::newRow("leading zeros") << "007" << QVector<int> {7} << QString();
    QTest::newRow("largest line number") << "2147483647" << QVector<int> {2147483647} << QString();

    const QString notANumber = QStringLiteral("--lines: \"%1\" is neither a line number nor a range "
                                              "(write numbers and ranges such as 2-17,530)");
    QTest::newRow("empty") << "" << QVector<int>() << "--lines: the list is empty";
    QTest::newRow("empty item") << "1,,2" << QVector<int>() << "--lines: \"1,,2\" has an empty item";
    QTest::newRow("trailing comma") << "1," << QVector<int>() << "--lines: \"1,\" has an empty item";
    QTest::newRow("word") << "abc" << QVector<int>() << notANumber.arg("abc");
    QTest::newRow("range to a word") << "2-x" << QVector<int>() << notANumber.arg("2-x");
    QTest::newRow("open range") << "2-" << QVector<int>() << notANumber.arg("2-");
    QTest::newRow("three ends") << "1-2-3" << QVector<int>() << notANumber.arg("1-2-3");
    QTest::newRow("blank") << " 5" << QVector<int>() << notANumber.arg(" 5");
    QTest::newRow("plus sign") << "+5" << QVector<int>() << notANumber.arg("+5");
    QTest::newRow("hexadecimal") << "0x10" << QVector<int>() << notANumber.arg("0x10");
    QTest::newRow("negative") << "-5" << QVector<int>() << "--lines: \"-5\" is negative; line numbers start at 0";
    QTest::newRow("negative range") << "1,-5-7" << QVector<int>()
                                    << "--lines: \"-5-7\" is negative; line numbers start at 0";
    QTest::newRow("past 32 bits") << "4294967296" << QVector<int>()
                                  << "--lines: 4294967296 is out of range (line numbers go up to 2147483647)";
    QTest::newRow("one past the largest") << "5-2147483648" << QVector<int>()
                                          << "--lines: 2147483648 is out of range (line numbers go up to 2147483647)";
    QTest::newRow("digits without end") << "99999999999999999999999999" << QVector<int>()
                                        << "--lines: 99999999999999999999999999 is out of range (line numbers go up to 2147483647)";
    const QString twice = QStringLiteral("--lines: %1 is given twice in \"%2\"; each line can be bound to one widget only");
    QTest::newRow("a line twice") << "3,3" << QVector<int>() << twice.arg(3).arg("3,3");
    QTest::newRow("a line again after a range") << "1-16,5" << QVector<int>() << twice.arg(5).arg("1-16,5");
    QTest::newRow("two ranges overlapping") << "1-16,1-8" << QVector<int>() << twice.arg(1).arg("1-16,1-8");
    QTest::newRow("backwards") << "30-1" << QVector<int>() << "--lines: the range 30-1 runs backwards";
    const QString tooMany = QStringLiteral("--lines: \"%1\" names more than 24 lines; the panel has 24 "
                                           "widgets (16 lamps, then 8 buttons)");
    QTest::newRow("25 lines") << "1-25" << QVector<int>() << tooMany.arg("1-25");
    QTest::newRow("25 in pieces") << "1-16,17-24,530" << QVector<int>() << tooMany.arg("1-16,17-24,530");
    // Refused before anything is expanded.
    QTest::newRow("two billion") << "0-2000000000" << QVector<int>() << tooMany.arg("0-2000000000");
}

void tst_LineMap::parse()
{
    QFETCH(QString, list);
    QFETCH(QVector<int>, lines);
    QFETCH(QString, error);

    SysfsFixture sysfs;
    LineMap map;
    // A word may be a line's name, which only the chips tell.
    const bool taken = map.parse(list) && map.resolve();
    QCOMPARE(said(map, taken), error);
    QCOMPARE(taken, error.isEmpty());
    if (taken)
        QCOMPARE(map.lines(), lines);
}

void tst_LineMap::resolve_data()
{
    QTest::addColumn<QString>("chip");        // null: no --chip
    QTest::addColumn<QString>("list");        // null: no --lines
    QTest::addColumn<QVector<int>>("lines");
    QTest::addColumn<QString>("error");

    QTest::newRow("no options") << QString() << QString() << span(1, 24) << QString();
    QTest::newRow("sysfs numbers, whatever the chips") << QString() << "513-515" << span(513, 515) << QString();
    QTest::newRow("label alone: offsets 1 to 24") << "pinctrl-bcm2711" << QString() << span(513, 536) << QString();
    QTest::newRow("label and offsets") << "pinctrl-bcm2711" << "2-25" << span(514, 537) << QString();
    QTest::newRow("directory name") << "gpiochip512" << "0,57" << QVector<int> {512, 569} << QString();
    QTest::newRow("chip of base 0") << "gpio-mockup-A" << "0-1,31" << QVector<int> {0, 1, 31} << QString();
    QTest::newRow("last offset of a small chip") << "raspberrypi-exp-gpio" << "7" << QVector<int> {577} << QString();
    QTest::newRow("one of two alike, by name") << "gpiochip604" << "0" << QVector<int> {604} << QString();

    QTest::newRow("offset at ngpio") << "raspberrypi-exp-gpio" << "2,8" << QVector<int>()
        << "--lines: offset 8 is past the end of gpiochip570 (\"raspberrypi-exp-gpio\", 8 lines: offsets 0 to 7)";
    QTest::newRow("label alone on a small chip") << "raspberrypi-exp-gpio" << QString() << QVector<int>()
        << "--chip: offset 8 is past the end of gpiochip570 (\"raspberrypi-exp-gpio\", 8 lines: offsets 0 to 7)";
    QTest::newRow("unknown chip") << "pinctrl" << "1" << QVector<int>()
        << "--chip: no GPIO chip is named or labelled \"pinctrl\" in /sys/class/gpio/";
    QTest::newRow("label in other case") << "PINCTRL-BCM2711" << "1" << QVector<int>()
        << "--chip: no GPIO chip is named or labelled \"PINCTRL-BCM2711\" in /sys/class/gpio/";
    QTest::newRow("directory of no chip") << "gpiochip9" << "1" << QVector<int>()
        << "--chip: no GPIO chip is named or labelled \"gpiochip9\" in /sys/class/gpio/";
    // The name never becomes part of a path.
    QTest::newRow("a path for a name") << "../gpio/gpiochip512" << "1" << QVector<int>()
        << "--chip: no GPIO chip is named or labelled \"../gpio/gpiochip512\" in /sys/class/gpio/";
    // Matched on the whole label, however long: no prefix of it matches.
    QTest::newRow("long label, whole") << QString(300, QLatin1Char('L')) << "1" << QVector<int> {901} << QString();
    QTest::newRow("long label, its first 255 bytes") << QString(255, QLatin1Char('L')) << "1" << QVector<int>()
        << QStringLiteral("--chip: no GPIO chip is named or labelled \"%1\" in /sys/class/gpio/").arg(QString(255, QLatin1Char('L')));
    QTest::newRow("empty name") << "" << "1" << QVector<int>() << "--chip: the name is empty";
    QTest::newRow("two chips alike") << "twin" << "0" << QVector<int>()
        << "--chip: 2 GPIO chips are labelled \"twin\" (gpiochip600, gpiochip604); choose one by its directory name";
    QTest::newRow("chip without lines") << "empty" << "0" << QVector<int>()
        << "--chip: gpiochip800 (\"empty\") has no lines";
    QTest::newRow("unreadable ngpio") << "broken" << "0" << QVector<int>()
        << "--chip: gpiochip700 gives base \"700\" and ngpio \"many\", which are not line counts";
    QTest::newRow("past the largest line number") << "high" << "0,9" << QVector<int>()
        << "--lines: offset 9 of gpiochip2147483640 (base 2147483640) is past line number 2147483647";
    // Beside the legacy interface (6.17 on), chipX names the chip too, and
    // its lines are still bound by number.
    QTest::newRow("chipX beside gpiochipN") << "chip0" << "2-3" << QVector<int> {514, 515} << QString();
    QTest::newRow("chipX of two alike") << "chip7" << "0" << QVector<int>()
        << "--chip: chip7 has no gpiochipN entry in /sys/class/gpio/ that is surely the same chip; "
           "name it by its label or its gpiochipN";
    QTest::newRow("chipX of no chip") << "chip9" << "0" << QVector<int>()
        << "--chip: no GPIO chip is named or labelled \"chip9\" in /sys/class/gpio/";
}

void tst_LineMap::resolve()
{
    QFETCH(QString, chip);
    QFETCH(QString, list);
    QFETCH(QVector<int>, lines);
    QFETCH(QString, error);

    SysfsFixture sysfs;
    // A Raspberry Pi 4 on kernel 6.6, and chips that make trouble.
    sysfs.addChip(512, "pinctrl-bcm2711", 58);
    sysfs.addChip(570, "raspberrypi-exp-gpio", 8);
    sysfs.addChip(0, "gpio-mockup-A", 32);
    sysfs.addChip(600, "twin", 4);
    sysfs.addChip(604, "twin", 4);
    sysfs.addChip(700, "broken", 1);
    sysfs.write("gpiochip700/ngpio", "many\n");
    sysfs.addChip(800, "empty", 0);
    sysfs.addChip(2147483640, "high", 16);
    sysfs.addChip(900, QByteArray(300, 'L'), 4);
    addChipView(sysfs, 0, "pinctrl-bcm2711", 58);
    addChipView(sysfs, 7, "twin", 4);
    SysfsJournal journal(sysfs);

    LineMap map;
    bool taken = list.isNull() || map.parse(list);
    QVERIFY2(taken, qPrintable(map.refusal().asOption()));
    taken = (chip.isNull() || map.chooseChip(chip)) && map.resolve();
    QCOMPARE(said(map, taken), error);
    QCOMPARE(taken, error.isEmpty());
    if (taken)
        QCOMPARE(map.lines(), lines);
    // Where the legacy export exists, the legacy numbers are bound.
    QCOMPARE(map.chipEntry(), QString());
    QCOMPARE(map.notice(), QString());
    // Choosing reads the chips' files and writes nothing.
    QCOMPARE(journal.summary(), QStringList());
}

// A kernel without the legacy interface: no export, no gpiochipN, only
// each chip's chipX, whose lines stay offsets.
void tst_LineMap::chipInterface_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QVector<int>>("lines");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("error");

    QTest::newRow("label alone: offsets 1 to 24") << "pinctrl-bcm2711" << QString() << span(1, 24) << "chip0" << QString();
    QTest::newRow("label and offsets") << "pinctrl-bcm2711" << "2-25" << span(2, 25) << "chip0" << QString();
    QTest::newRow("chipX") << "chip3" << "0,7" << QVector<int> {0, 7} << "chip3" << QString();
    // The name of the chip's device, as gpiodetect and /dev/gpiochipX show it.
    QTest::newRow("gpiochipX is chipX") << "gpiochip3" << "1" << QVector<int> {1} << "chip3" << QString();
    QTest::newRow("one of two alike, by name") << "chip5" << "0" << QVector<int> {0} << "chip5" << QString();

    QTest::newRow("offset at ngpio") << "chip3" << "8" << QVector<int>() << QString()
        << "--lines: offset 8 is past the end of chip3 (\"raspberrypi-exp-gpio\", 8 lines: offsets 0 to 7)";
    QTest::newRow("two chips alike") << "twin" << "0" << QVector<int>() << QString()
        << "--chip: 2 GPIO chips are labelled \"twin\" (chip4, chip5); choose one by its directory name";
    QTest::newRow("unknown chip") << "pinctrl" << "1" << QVector<int>() << QString()
        << "--chip: no GPIO chip is named or labelled \"pinctrl\" in /sys/class/gpio/";
    QTest::newRow("gpiochipX of no chip") << "gpiochip512" << "1" << QVector<int>() << QString()
        << "--chip: no GPIO chip is named or labelled \"gpiochip512\" in /sys/class/gpio/";
    QTest::newRow("a path for a name") << "../gpio/chip0" << "1" << QVector<int>() << QString()
        << "--chip: no GPIO chip is named or labelled \"../gpio/chip0\" in /sys/class/gpio/";
}

void tst_LineMap::chipInterface()
{
    QFETCH(QString, chip);
    QFETCH(QString, list);
    QFETCH(QVector<int>, lines);
    QFETCH(QString, entry);
    QFETCH(QString, error);

    SysfsFixture sysfs;
    withoutLegacy(sysfs);
    addChipView(sysfs, 0, "pinctrl-bcm2711", 58);
    addChipView(sysfs, 3, "raspberrypi-exp-gpio", 8);
    addChipView(sysfs, 4, "twin", 4);
    addChipView(sysfs, 5, "twin", 4);
    SysfsJournal journal(sysfs);

    LineMap map;
    QVERIFY(list.isNull() || map.parse(list));
    const bool taken = map.chooseChip(chip) && map.resolve();
    QCOMPARE(said(map, taken), error);
    QCOMPARE(taken, error.isEmpty());
    if (taken) {
        QCOMPARE(map.lines(), lines);
        QCOMPARE(map.chipEntry(), entry);
        QCOMPARE(map.notice(), QString());
    }
    QCOMPARE(journal.summary(), QStringList());
}

// Without a chip, on a kernel with chipX only, one line says why nothing
// can be bound and what would do; anywhere else nothing is said.
void tst_LineMap::notice_data()
{
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<QStringList>("labels");   // chip0, chip1, ...
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("notice");

    const QString none = QStringLiteral("/sys/class/gpio/ has no legacy GPIO numbers (no export file), so %1 "
                                        "cannot be bound; its chips: %2; bind offsets on one with --chip, such as --chip %3");
    QTest::newRow("one chip") << false << QStringList {"gpio-sim-A"} << QString()
        << none.arg("lines 1 to 24", "chip0 (\"gpio-sim-A\", 8 lines)", "gpio-sim-A");
    QTest::newRow("with --lines") << false << QStringList {"gpio-sim-A"} << "3-4"
        << none.arg("the lines of --lines", "chip0 (\"gpio-sim-A\", 8 lines)", "gpio-sim-A");
    QTest::newRow("two chips") << false << QStringList {"pinctrl-rp1", "rp1-aux"} << QString()
        << none.arg("lines 1 to 24", "chip0 (\"pinctrl-rp1\", 8 lines), chip1 (\"rp1-aux\", 8 lines)", "pinctrl-rp1");
    // A label that would not name the chip alone, or not as one word.
    QTest::newRow("first label shared") << false << QStringList {"twin", "twin"} << QString()
        << none.arg("lines 1 to 24", "chip0 (\"twin\", 8 lines), chip1 (\"twin\", 8 lines)", "chip0");
    QTest::newRow("label with a blank") << false << QStringList {"my chip"} << QString()
        << none.arg("lines 1 to 24", "chip0 (\"my chip\", 8 lines)", "chip0");
    QTest::newRow("both interfaces") << true << QStringList {"gpio-sim-A"} << QString() << QString();
    // A machine without GPIO at all is not such a kernel.
    QTest::newRow("no chips, no export") << false << QStringList() << QString() << QString();
}

void tst_LineMap::notice()
{
    QFETCH(bool, legacy);
    QFETCH(QStringList, labels);
    QFETCH(QString, list);
    QFETCH(QString, notice);

    SysfsFixture sysfs;
    if (!legacy)
        withoutLegacy(sysfs);
    for (int id = 0; id < labels.size(); ++id)
        addChipView(sysfs, id, labels.at(id).toUtf8(), 8);

    LineMap map;
    QVERIFY(list.isNull() || map.parse(list));
    QVERIFY2(map.resolve(), qPrintable(map.refusal().asOption()));
    QCOMPARE(map.notice(), notice);
    QCOMPARE(map.chipEntry(), QString());
}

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
    QTest::newRow("names and numbers") << QString() << "GPIO4,GPIO17,3" << QVector<int> {516, 529, 3} << QString();
    QTest::newRow("a range of names") << QString() << "GPIO4-GPIO13" << span(516, 525) << QString();
    QTest::newRow("a range and a name") << QString() << "GPIO4-GPIO5,ID_SCL" << QVector<int> {516, 517, 513}
                                        << QString();
    QTest::newRow("on the chosen chip: offsets") << "pinctrl-bcm2711" << "GPIO17,5" << QVector<int> {529, 517}
                                                 << QString();
    QTest::newRow("on two chips, one chosen") << "pinctrl-bcm2711" << "ID_SDA" << QVector<int> {512} << QString();
    QTest::newRow("exported through sysfs") << QString() << "GPIO20" << QVector<int> {532} << QString();

    QTest::newRow("no such name") << QString() << "GPIO99" << QVector<int>()
        << "--lines: no line is named \"GPIO99\" on any GPIO chip here";
    QTest::newRow("in another case") << QString() << "gpio17" << QVector<int>()
        << "--lines: no line is named \"gpio17\" on any GPIO chip here";
    QTest::newRow("not on the chosen chip") << "raspberrypi-exp-gpio" << "GPIO17" << QVector<int>()
        << "--lines: no line is named \"GPIO17\" on gpiochip570 (\"raspberrypi-exp-gpio\")";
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
    QTest::newRow("a name and its number") << QString() << "GPIO4,516" << QVector<int>()
        << "--lines: 516 is given twice in \"GPIO4,516\"; each line can be bound to one widget only";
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
    QStringList names {"ID_SDA", "ID_SCL"};
    for (int offset = 2; offset < 28; ++offset)
        names << QStringLiteral("GPIO%1").arg(offset);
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
    const bool taken = map.parse(list) && (chip.isNull() || map.chooseChip(chip)) && map.resolve();
    QCOMPARE(said(map, taken), error);
    QCOMPARE(taken, error.isEmpty());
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
    QTest::newRow("a used line, file chooses") << "" << "lines=GPIO3\n" << QVector<int>() << QStringList()
        << "%file: lines: \"GPIO3\" (offset 3 of gpiochip512) is used by \"serial\"; the panel does not drive "
           "or watch a line that a driver holds";
    // A file under the command line is checked for its form, as its
    // numbers are: the names are looked up where the file chooses.
    QTest::newRow("a used line, file under the command line") << "lines=513" << "lines=GPIO3\n"
        << QVector<int> {513} << QStringList {"GPIO1"} << QString();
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
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.toUtf8());
        files = {{path, true}};
    }
    LineChoice::Options commandLine;
    for (const QString &option : options.split(';', Qt::SkipEmptyParts)) {
        const QString value = option.section('=', 1);
        if (option.startsWith("chip="))
            commandLine.hasChip = true, commandLine.chip = value;
        else
            commandLine.hasLines = true, commandLine.lines = value;
    }

    LineChoice choice(QStringLiteral("/sys/class/gpio/"), &devices);
    const bool taken = choice.choose(commandLine, files);
    QCOMPARE(choice.error(), QString(error).replace("%file", path));
    QCOMPARE(taken, error.isEmpty());
    if (taken) {
        QCOMPARE(choice.lines(), lines);
        QCOMPARE(choice.lineNames(), names);
    }
}

GPIO_TEST_MAIN(tst_LineMap)
#include "tst_linemap.moc"
