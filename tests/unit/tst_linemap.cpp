// The map from the choice of lines to the sysfs lines bound: the --lines
// list as parsed, offsets resolved on a chip, the per-chip interface, and
// the notice of a kernel without the legacy numbers.

#include "sysfsfixture.h"

#include "tst_linemap.h"

namespace {

// chipX, the per-chip interface's entry of a chip: label and ngpio, no base.
void addChipView(SysfsFixture &sysfs, int id, const QByteArray &label, int ngpio)
{
    // The directory comes first, since the four files below are written into it.
    const QString dir = QStringLiteral("chip%1").arg(id);
    QDir().mkpath(sysfs.path(dir));
    // The value ends in a newline, as sysfs attributes do. The expected messages quote labels
    // without one, so whoever reads the file has to strip it.
    sysfs.write(dir + "/label", label + '\n');
    sysfs.write(dir + "/ngpio", QByteArray::number(ngpio) + '\n');
    // These belong to the chip's own directory and are apart from the top-level export and
    // unexport that withoutLegacy() removes, so a chip view can stand with or without the legacy
    // interface.
    sysfs.write(dir + "/export", QByteArray());
    sysfs.write(dir + "/unexport", QByteArray());
}

// Removes the top-level pair only and leaves any chip directories alone, so it can run before or
// after addChipView().
void withoutLegacy(SysfsFixture &sysfs)
{
    sysfs.remove("export");
    sysfs.remove("unexport");
}

} // namespace


// Each row fills either lines or error and leaves the other empty. parse() takes an empty error to
// mean that the list must be accepted, so a refusal row without its message would be tested as an
// accepted one.
void tst_LineMap::parse_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QVector<int>>("lines");   // when it is taken
    QTest::addColumn<QString>("error");        // when it is refused

    QTest::newRow("one line") << "5" << QVector<int> {5} << QString();
    QTest::newRow("line 0") << "0" << QVector<int> {0} << QString();
    // Both ends of a range count: 513 to 536 is 536 - 513 + 1 = 24 lines, exactly as many as the
    // panel has widgets.
    QTest::newRow("a chip's 24") << "513-536" << span(513, 536) << QString();
    QTest::newRow("ranges and numbers") << "2-17,530,531" << (span(2, 17) << 530 << 531) << QString();
    QTest::newRow("range of one") << "7-7" << QVector<int> {7} << QString();
    // The result is not sorted, and a range expands where it stands: 20, then 3 and 4, then 1.
    QTest::newRow("in the order given") << "20,3-4,1" << QVector<int> {20, 3, 4, 1} << QString();
    QTest::newRow("leading zeros") << "007" << QVector<int> {7} << QString();
    // 2147483647 is 2^31 - 1, the largest value the int elements of the result can hold. The
    // refusal one past it is tested further down.
    QTest::newRow("largest line number") << "2147483647" << QVector<int> {2147483647} << QString();

    // The quoted text is the offending item as typed. The empty-item messages quote the whole list
    // instead, as an empty item has nothing to show.
    const QString notANumber = QStringLiteral("--lines: \"%1\" is neither a line number nor a range "
                                              "(write numbers and ranges such as 2-17,530)");
    QTest::newRow("empty") << "" << QVector<int>() << "--lines: the list is empty";
    QTest::newRow("empty item") << "1,,2" << QVector<int>() << "--lines: \"1,,2\" has an empty item";
    QTest::newRow("trailing comma") << "1," << QVector<int>() << "--lines: \"1,\" has an empty item";
    QTest::newRow("word") << "abc" << QVector<int>() << notANumber.arg("abc");
    QTest::newRow("range to a word") << "2-x" << QVector<int>() << notANumber.arg("2-x");
    QTest::newRow("open range") << "2-" << QVector<int>() << notANumber.arg("2-");
    QTest::newRow("three ends") << "1-2-3" << QVector<int>() << notANumber.arg("1-2-3");
    // Only bare digits make a number. QString::toInt() alone would not do, because it takes both "
    // 5" and "+5" as 5.
    QTest::newRow("blank") << " 5" << QVector<int>() << notANumber.arg(" 5");
    QTest::newRow("plus sign") << "+5" << QVector<int>() << notANumber.arg("+5");
    QTest::newRow("hexadecimal") << "0x10" << QVector<int>() << notANumber.arg("0x10");
    // A leading minus gets a message of its own and is not read as a range with its start left
    // out. In the next row the whole item -5-7 is quoted, not just its first number.
    QTest::newRow("negative") << "-5" << QVector<int>() << "--lines: \"-5\" is negative; line numbers start at 0";
    QTest::newRow("negative range") << "1,-5-7" << QVector<int>()
                                    << "--lines: \"-5-7\" is negative; line numbers start at 0";
    QTest::newRow("past 32 bits") << "4294967296" << QVector<int>()
                                  << "--lines: 4294967296 is out of range (line numbers go up to 2147483647)";
    // This range also names far more than 24 lines, so the row fixes the order of the checks: the
    // size of each number comes before the count. Only the end that is too large is named, not the
    // range.
    QTest::newRow("one past the largest") << "5-2147483648" << QVector<int>()
                                          << "--lines: 2147483648 is out of range (line numbers go up to 2147483647)";
    // Too long even for 64 bits, yet still reported as out of range and not as a word. The message
    // repeats the digits as typed, since no built-in integer could give them back.
    QTest::newRow("digits without end") << "99999999999999999999999999" << QVector<int>()
                                        << "--lines: 99999999999999999999999999 is out of range (line numbers go up to 2147483647)";
    const QString twice = QStringLiteral("--lines: %1 is given twice in \"%2\"; each line can be bound to one widget only");
    QTest::newRow("a line twice") << "3,3" << QVector<int>() << twice.arg(3).arg("3,3");
    QTest::newRow("a line again after a range") << "1-16,5" << QVector<int>() << twice.arg(5).arg("1-16,5");
    // 16 + 8 = 24 numbers, so the count alone would let this pass and only the repetition refuses
    // it. The line reported is the first one to come up again, 1.
    QTest::newRow("two ranges overlapping") << "1-16,1-8" << QVector<int>() << twice.arg(1).arg("1-16,1-8");
    // The ends are not swapped to make the range valid.
    QTest::newRow("backwards") << "30-1" << QVector<int>() << "--lines: the range 30-1 runs backwards";
    const QString tooMany = QStringLiteral("--lines: \"%1\" names more than 24 lines; the panel has 24 "
                                           "widgets (16 lamps, then 8 buttons)");
    QTest::newRow("25 lines") << "1-25" << QVector<int>() << tooMany.arg("1-25");
    // The limit is on the total over all items: 16 + 8 + 1 = 25, though each item alone would fit.
    QTest::newRow("25 in pieces") << "1-16,17-24,530" << QVector<int>() << tooMany.arg("1-16,17-24,530");
    // Refused before anything is expanded.
    QTest::newRow("two billion") << "0-2000000000" << QVector<int>() << tooMany.arg("0-2000000000");
}

void tst_LineMap::parse()
{
    QFETCH(QString, list);
    QFETCH(QVector<int>, lines);
    QFETCH(QString, error);

    // No chip is added, so a word such as abc finds no line of that name and ends up as neither a
    // number nor a range.
    SysfsFixture sysfs;
    LineMap map;
    // A word may be a line's name, which only the chips tell.
    const bool taken = map.parse(list) && map.resolve();
    // The text is compared before the flag, so a failing row shows the message and not merely true
    // against false.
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
    // Offsets are added to the chip's base: 512 + 1 = 513 up to 512 + 24 = 536. Without a list,
    // the offsets are 1 to 24, the same numbers that stand for plain lines when there is no chip
    // either.
    QTest::newRow("label alone: offsets 1 to 24") << "pinctrl-bcm2711" << QString() << span(513, 536) << QString();
    QTest::newRow("label and offsets") << "pinctrl-bcm2711" << "2-25" << span(514, 537) << QString();
    QTest::newRow("directory name") << "gpiochip512" << "0,57" << QVector<int> {512, 569} << QString();
    // A base of 0 is a real base, not a missing one; here offset and line number are the same.
    QTest::newRow("chip of base 0") << "gpio-mockup-A" << "0-1,31" << QVector<int> {0, 1, 31} << QString();
    QTest::newRow("last offset of a small chip") << "raspberrypi-exp-gpio" << "7" << QVector<int> {577} << QString();
    QTest::newRow("one of two alike, by name") << "gpiochip604" << "0" << QVector<int> {604} << QString();

    // Offset 2 would fit, but one bad offset refuses the whole list. With 8 lines the last offset
    // is 7, so 8 is the first one past the end.
    QTest::newRow("offset at ngpio") << "raspberrypi-exp-gpio" << "2,8" << QVector<int>()
        << "--lines: offset 8 is past the end of gpiochip570 (\"raspberrypi-exp-gpio\", 8 lines: offsets 0 to 7)";
    // The offsets 1 to 24 were not typed by the user, so the refusal names --chip, not --lines,
    // and the first offset that does not fit.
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
    // "" gives a string that is empty but not null, so resolve() does call chooseChip() with it,
    // unlike the rows with QString().
    QTest::newRow("empty name") << "" << "1" << QVector<int>() << "--chip: the name is empty";
    QTest::newRow("two chips alike") << "twin" << "0" << QVector<int>()
        << "--chip: 2 GPIO chips are labelled \"twin\" (gpiochip600, gpiochip604); choose one by its directory name";
    QTest::newRow("chip without lines") << "empty" << "0" << QVector<int>()
        << "--chip: gpiochip800 (\"empty\") has no lines";
    QTest::newRow("unreadable ngpio") << "broken" << "0" << QVector<int>()
        << "--chip: gpiochip700 gives base \"700\" and ngpio \"many\", which are not line counts";
    // Offset 9 is within the chip's 16 lines, so only the sum fails: 2147483640 + 9 is 2 past the
    // largest int. It must be worked out without overflowing one.
    QTest::newRow("past the largest line number") << "high" << "0,9" << QVector<int>()
        << "--lines: offset 9 of gpiochip2147483640 (base 2147483640) is past line number 2147483647";
    // Beside the legacy interface (6.17 on), chipX names the chip too, and
    // its lines are still bound by number.
    QTest::newRow("chipX beside gpiochipN") << "chip0" << "2-3" << QVector<int> {514, 515} << QString();
    // chip7 has the label and line count of both gpiochip600 and gpiochip604, so nothing tells
    // which base is its own, and guessing could bind the wrong lines.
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
    // Has to follow addChip(), whose own ngpio it replaces with text that is no number.
    sysfs.write("gpiochip700/ngpio", "many\n");
    sysfs.addChip(800, "empty", 0);
    sysfs.addChip(2147483640, "high", 16);
    sysfs.addChip(900, QByteArray(300, 'L'), 4);
    addChipView(sysfs, 0, "pinctrl-bcm2711", 58);
    addChipView(sysfs, 7, "twin", 4);
    // Created once the chips are in place, so that the writes of the set-up do not count against
    // the empty summary expected at the end.
    SysfsJournal journal(sysfs);

    LineMap map;
    // Every list in this table is well formed, so a failure here is a broken row. The refusals
    // under test come from chooseChip() or resolve().
    bool taken = list.isNull() || map.parse(list);
    QVERIFY2(taken, qPrintable(map.refusal().asOption()));
    // A refused chip stops the chain before resolve(), so the message compared below is the one
    // from chooseChip().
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

    // The same choice gives 513 to 536 in resolve_data(). Here there is no base to add, so the
    // lines stay offsets, and the entry column says which chip they count on.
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
    // The number in gpiochipN is a base on a legacy kernel but the chip's id here. 512 was the
    // base of this very label in resolve(), and it finds nothing now that there is only chip0.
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
    // Every row names a chip, so there is no null check as in resolve().
    const bool taken = map.chooseChip(chip) && map.resolve();
    QCOMPARE(said(map, taken), error);
    QCOMPARE(taken, error.isEmpty());
    if (taken) {
        QCOMPARE(map.lines(), lines);
        QCOMPARE(map.chipEntry(), entry);
        QCOMPARE(map.notice(), QString());
    }
    // Stands outside the branch above, so a refused choice must leave the files unwritten too.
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

    // %1 is what cannot be bound, %2 the list of chips found, and %3 the argument suggested for
    // --chip, which has to work when typed as it stands.
    const QString none = QStringLiteral("/sys/class/gpio/ has no legacy GPIO numbers (no export file), so %1 "
                                        "cannot be bound; its chips: %2; bind offsets on one with --chip, such as --chip %3");
    QTest::newRow("one chip") << false << QStringList {"gpio-sim-A"} << QString()
        << none.arg("lines 1 to 24", "chip0 (\"gpio-sim-A\", 8 lines)", "gpio-sim-A");
    QTest::newRow("with --lines") << false << QStringList {"gpio-sim-A"} << "3-4"
        << none.arg("the lines of --lines", "chip0 (\"gpio-sim-A\", 8 lines)", "gpio-sim-A");
    // Both chips are listed, but the suggestion is taken from the first one.
    QTest::newRow("two chips") << false << QStringList {"pinctrl-rp1", "rp1-aux"} << QString()
        << none.arg("lines 1 to 24", "chip0 (\"pinctrl-rp1\", 8 lines), chip1 (\"rp1-aux\", 8 lines)", "pinctrl-rp1");
    // A label that would not name the chip alone, or not as one word.
    QTest::newRow("first label shared") << false << QStringList {"twin", "twin"} << QString()
        << none.arg("lines 1 to 24", "chip0 (\"twin\", 8 lines), chip1 (\"twin\", 8 lines)", "chip0");
    QTest::newRow("label with a blank") << false << QStringList {"my chip"} << QString()
        << none.arg("lines 1 to 24", "chip0 (\"my chip\", 8 lines)", "chip0");
    // The export file is there, so the numbers can be bound and the chip views alone give no
    // reason to speak.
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
    // The place in the list becomes the chip's number, so two labels make chip0 and chip1. Each
    // gets 8 lines, the count the expected notices quote.
    for (int id = 0; id < labels.size(); ++id)
        addChipView(sysfs, id, labels.at(id).toUtf8(), 8);

    LineMap map;
    QVERIFY(list.isNull() || map.parse(list));
    // Must succeed even where nothing can be bound: the notice is information beside an accepted
    // choice, not a refusal.
    QVERIFY2(map.resolve(), qPrintable(map.refusal().asOption()));
    QCOMPARE(map.notice(), notice);
    // The notice only suggests a chip. As chooseChip() was never called, none may be chosen on the
    // user's behalf, even if there is just one.
    QCOMPARE(map.chipEntry(), QString());
}

GPIO_TEST_MAIN(tst_LineMap)
