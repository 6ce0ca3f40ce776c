// The chips as --list-chips lists them, and the hint of a panel started
// without a choice of lines, on sysfs trees of plain files as the kernels
// lay them out: the legacy gpiochipN entries, the per-chip chipX ones
// beside them (6.17 and later) or alone (no legacy interface), linked into
// /sys/devices as sysfs does or plain directories as the emulated board
// serves them.

#include "sysfsfixture.h"

#include "chiplist.h"
#include "chiplisting.h"
#include "fakelineinfo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Lays out one per-chip entry as a plain directory. It gets no base file, so nothing in it ties
// the chip to global line numbers, and an exported line is a gpioN subdirectory named by its
// offset within the chip: offset 5 here is gpio5 whatever the chip's base is elsewhere.
void perChip(SysfsFixture &sysfs, int id, const QByteArray &label, int ngpio, const QList<int> &exported = {})
{
    const QString dir = QStringLiteral("chip%1").arg(id);
    QDir().mkpath(sysfs.path(dir));
    // The values end in a newline as sysfs attributes do. The expected listings hold the bare
    // label, so the reader has to strip it.
    sysfs.write(dir + "/label", label + '\n');
    sysfs.write(dir + "/ngpio", QByteArray::number(ngpio) + '\n');
    for (int offset : exported)
        QDir().mkpath(sysfs.path(dir + QStringLiteral("/gpio%1").arg(offset)));
}

// As sysfs has it: both entries of a chip are links to devices below the
// same GPIO device, /sys/devices/.../gpiochipID/gpio/.
void linkedChip(SysfsFixture &sysfs, int id, int base, const QByteArray &label, int ngpio)
{
    // Relative to the directory of the entries: from /sys/class/gpio, two levels up is /sys, so
    // this lands in /sys/devices. The same text serves to make the real directories and as the
    // target of the links.
    const QString device = QStringLiteral("../../devices/platform/gpio-sim.0/gpiochip%1/gpio/").arg(id);
    const QString legacy = QStringLiteral("gpiochip%1").arg(base);
    const QString modern = QStringLiteral("chip%1").arg(id);
    for (const QString &name : {legacy, modern}) {
        QDir().mkpath(sysfs.path(device + name));
        sysfs.write(device + name + "/label", label + '\n');
        sysfs.write(device + name + "/ngpio", QByteArray::number(ngpio) + '\n');
        sysfs.link(name, device + name);
    }
    // Only the legacy entry tells the base. The chipID entry can be tied to it through the
    // gpiochipID/gpio directory both links lead into, not through anything in its own files.
    sysfs.write(device + legacy + "/base", QByteArray::number(base) + '\n');
}

// Fills the tree for one row of chips_data(), which must spell the layout exactly as here. A name
// that matches no branch adds no chip at all; the row "no chips" relies on that with its layout
// "none".
void build(SysfsFixture &sysfs, const QString &layout)
{
    if (layout == "Raspberry Pi 4") {
        // The ranges adjoin without overlapping: 512 + 58 = 570, where the second chip begins. Of
        // the exported lines, 514, 515 and 517 fall to the first chip and 575 to the second.
        sysfs.addChip(512, "pinctrl-bcm2711", 58);
        sysfs.addChip(570, "raspberrypi-exp-gpio", 8);
        for (int line : {514, 515, 517, 575})
            sysfs.addLine(line);
    } else if (layout == "two chips, one at 1") {
        // Added with the higher base first, so that the listing cannot come out sorted by the
        // order of creation alone. The chips cover 512-543 and 1-32, which leaves 999 outside
        // both.
        sysfs.addChip(512, "gpio-mockup-A", 32);
        sysfs.addChip(1, "gpio-mockup-B", 32);
        for (int line : {3, 512, 999})
            sysfs.addLine(line);
    } else if (layout == "two halves of 1-24") {
        sysfs.addChip(0, "low", 16);
        sysfs.addChip(16, "high", 16);
    } else if (layout == "a short chip at 0") {
        sysfs.addChip(0, "gpio-mockup-A", 8);
    } else if (layout == "one short of 24") {
        sysfs.addChip(1, "gpio-mockup-B", 23);
    } else if (layout == "both interfaces, plain directories") {
        // One exported line seen through both interfaces: offset 5 of chip0 is 512 + 5 = 517. The
        // listing must show it once, by its global number.
        sysfs.addChip(512, "gpio-sim", 32);
        perChip(sysfs, 0, "gpio-sim", 32, {5});
        sysfs.addLine(517);
    } else if (layout == "both interfaces, linked") {
        // Alike in label and size: only the links tell which is which.
        linkedChip(sysfs, 1, 528, "gpio-sim", 16);
        // The chip with the lower ID and base is made second, and still has to be listed first.
        linkedChip(sysfs, 0, 512, "gpio-sim", 16);
        sysfs.addLine(530);
    } else if (layout == "per-chip interface only") {
        // Sorted as text, chip10 would come before chip2; the listing wants them by number. The
        // offsets 7 and 5 are out of order for the same reason.
        perChip(sysfs, 10, "gpio-sim", 8);
        perChip(sysfs, 2, "gpio-sim", 32, {7, 5});
    } else if (layout == "a per-chip entry that matches two") {
        // Plain directories carry no links to go by, and label and size fit both legacy chips. The
        // entry must then be listed on its own instead of being given to one of them.
        sysfs.addChip(600, "twin", 4);
        sysfs.addChip(604, "twin", 4);
        perChip(sysfs, 3, "twin", 4);
    } else if (layout == "a label of 300 characters") {
        sysfs.addChip(900, QByteArray(300, 'L'), 4);
    } else if (layout == "a chip without label or lines") {
        // No lines means an empty range, which must not be printed as something like 800-799. With
        // the label file gone, the listing says so without quotes, so that it cannot pass for a
        // label.
        sysfs.addChip(800, "x", 0);
        sysfs.remove("gpiochip800/label");
    }
}

// The same chips with their character devices.
void buildDevices(SysfsFixture &sysfs, FakeLineInfo &devices, const QString &layout)
{
    if (layout == "named, one used") {
        sysfs.addChip(512, "pinctrl-bcm2711", 4);
        devices.add(0, "pinctrl-bcm2711", {"GPIO0", "GPIO1", "", "ID_SDA"});
        devices.use(0, 1, "serial", true);
        devices.use(0, 3, "", false);
    } else if (layout == "exported through sysfs") {
        sysfs.addChip(512, "pinctrl-bcm2711", 2);
        sysfs.addLine(513);
        devices.addNumbered(0, "pinctrl-bcm2711", 2);
        devices.use(0, 1, "sysfs", false);
    } else if (layout == "no names") {
        // One line is in use, yet with all names empty no line is listed, not even that one.
        sysfs.addChip(512, "gpio-mockup-A", 4);
        devices.add(0, "gpio-mockup-A", {"", "", "", ""});
        devices.use(0, 2, "gpio-mockup", true);
    } else if (layout == "a device that cannot be opened") {
        sysfs.addChip(512, "pinctrl-bcm2711", 4);
        // The error is set on the entry just added, so the device is there but cannot be read. The
        // listing then gives the reason, unlike the next layout, where a chip without a device is
        // listed with no remark.
        devices.addNumbered(0, "pinctrl-bcm2711", 4).error = "cannot open /dev/gpiochip0: Permission denied";
    } else if (layout == "no device") {
        sysfs.addChip(512, "pinctrl-bcm2711", 4);
    } else if (layout == "another size") {
        // The label agrees but 8 lines are not 4, so this device is not taken for the chip's.
        sysfs.addChip(512, "pinctrl-bcm2711", 4);
        devices.addNumbered(0, "pinctrl-bcm2711", 8);
    } else if (layout == "two devices alike") {
        // Label and size fit both devices, and a legacy entry named by its base does not say which
        // is its own. Names from the wrong one would mislead, so none are shown. The prefixes A
        // and B would reveal a guess.
        sysfs.addChip(512, "gpio-sim", 2);
        devices.addNumbered(0, "gpio-sim", 2, "A");
        devices.addNumbered(1, "gpio-sim", 2, "B");
    } else if (layout == "chipX, its own device of two alike") {
        // Here the entry's own number decides: chip3 belongs to gpiochip3, though gpiochip2 looks
        // the same. The entries are made in the opposite order to the devices, so pairing them by
        // position would swap A and B.
        perChip(sysfs, 3, "gpio-sim", 2);
        perChip(sysfs, 2, "gpio-sim", 2);
        devices.addNumbered(2, "gpio-sim", 2, "A");
        devices.addNumbered(3, "gpio-sim", 2, "B");
    } else if (layout == "a label longer than chip info holds") {
        // The kernel's chip info has 32 bytes for the label with its terminator, so a device can
        // report at most 31 of these 40 characters. The chip must still get its line names.
        sysfs.addChip(512, QByteArray(40, 'L'), 2);
        devices.addNumbered(0, QString(40, QLatin1Char('L')), 2);
    }
}

} // namespace

// Checks the chip list against trees built by name. The _data slots give the rows, and the slot of
// the same name runs once for each. A test builds its tree first, then has a ChipList read it,
// adds the line names from the fake devices where it needs them, and compares the finished text or
// JSON word for word, so a change of wording in the listing has to be made here too.
class tst_ChipList : public QObject
{
    Q_OBJECT

private slots:
    void chips_data();
    void chips();
    void ranges_data();
    void ranges();
    void lines_data();
    void lines();
    void json();
};

void tst_ChipList::chips_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QStringList>("listing");   // --list-chips
    QTest::addColumn<QString>("hint");          // without a choice of lines; empty: none

    // The end that all non-empty hints share.
    const QString choose = QStringLiteral("; choose one with --chip or in gpiopanel.conf");

    QTest::newRow("Raspberry Pi 4") << "Raspberry Pi 4"
        << QStringList {"gpiochip512 \"pinctrl-bcm2711\": base 512, 58 lines (512-569), exported: 514-515,517",
                        "gpiochip570 \"raspberrypi-exp-gpio\": base 570, 8 lines (570-577), exported: 575"}
        << "no GPIO chip here has lines 1-24 (gpiochip512 \"pinctrl-bcm2711\": 512-569, "
           "gpiochip570 \"raspberrypi-exp-gpio\": 570-577)" + choose;
    // In order of base; a line of no chip is no chip's.
    QTest::newRow("two chips, one at 1") << "two chips, one at 1"
        << QStringList {"gpiochip1 \"gpio-mockup-B\": base 1, 32 lines (1-32), exported: 3",
                        "gpiochip512 \"gpio-mockup-A\": base 512, 32 lines (512-543), exported: 512"}
        << QString();
    // No hint: the chips are judged together, not one by one.
    QTest::newRow("two halves of 1-24") << "two halves of 1-24"
        << QStringList {"gpiochip0 \"low\": base 0, 16 lines (0-15), exported: none",
                        "gpiochip16 \"high\": base 16, 16 lines (16-31), exported: none"}
        << QString();
    QTest::newRow("a short chip at 0") << "a short chip at 0"
        << QStringList {"gpiochip0 \"gpio-mockup-A\": base 0, 8 lines (0-7), exported: none"}
        << "no GPIO chip here has lines 8-24 (gpiochip0 \"gpio-mockup-A\": 0-7)" + choose;
    // The chip ends at 1 + 23 - 1 = 23. A single missing line is put in the singular.
    QTest::newRow("one short of 24") << "one short of 24"
        << QStringList {"gpiochip1 \"gpio-mockup-B\": base 1, 23 lines (1-23), exported: none"}
        << "no GPIO chip here has line 24 (gpiochip1 \"gpio-mockup-B\": 1-23)" + choose;
    QTest::newRow("both interfaces, plain directories") << "both interfaces, plain directories"
        << QStringList {"gpiochip512 \"gpio-sim\" (also chip0): base 512, 32 lines (512-543), exported: 517"}
        << "no GPIO chip here has lines 1-24 (gpiochip512 \"gpio-sim\": 512-543)" + choose;
    QTest::newRow("both interfaces, linked") << "both interfaces, linked"
        << QStringList {"gpiochip512 \"gpio-sim\" (also chip0): base 512, 16 lines (512-527), exported: none",
                        "gpiochip528 \"gpio-sim\" (also chip1): base 528, 16 lines (528-543), exported: 530"}
        << "no GPIO chip here has lines 1-24 (gpiochip512 \"gpio-sim\": 512-527, "
           "gpiochip528 \"gpio-sim\": 528-543)" + choose;
    // Offsets 0-31 look as if they covered 1-24, but they are not global numbers, so such a chip
    // does not satisfy the default lines and the hint is still given.
    QTest::newRow("per-chip interface only") << "per-chip interface only"
        << QStringList {"chip2 \"gpio-sim\": no base (per-chip interface only), 32 lines (offsets 0-31), "
                        "exported: offsets 5,7",
                        "chip10 \"gpio-sim\": no base (per-chip interface only), 8 lines (offsets 0-7), "
                        "exported: none"}
        << "no GPIO chip here has lines 1-24 (chip2 \"gpio-sim\": offsets 0-31, per-chip interface only, "
           "chip10 \"gpio-sim\": offsets 0-7, per-chip interface only)" + choose;
    QTest::newRow("a per-chip entry that matches two") << "a per-chip entry that matches two"
        << QStringList {"gpiochip600 \"twin\": base 600, 4 lines (600-603), exported: none",
                        "gpiochip604 \"twin\": base 604, 4 lines (604-607), exported: none",
                        "chip3 \"twin\": no base (per-chip interface only), 4 lines (offsets 0-3), exported: none"}
        << "no GPIO chip here has lines 1-24 (gpiochip600 \"twin\": 600-603, gpiochip604 \"twin\": 604-607, "
           "chip3 \"twin\": offsets 0-3, per-chip interface only)" + choose;
    // Listed whole, as --chip matches it.
    QTest::newRow("a label of 300 characters") << "a label of 300 characters"
        << QStringList {QStringLiteral("gpiochip900 \"%1\": base 900, 4 lines (900-903), exported: none")
                            .arg(QString(300, QLatin1Char('L')))}
        << QStringLiteral("no GPIO chip here has lines 1-24 (gpiochip900 \"%1\": 900-903)")
                   .arg(QString(300, QLatin1Char('L'))) + choose;
    QTest::newRow("a chip without label or lines") << "a chip without label or lines"
        << QStringList {"gpiochip800 (label unreadable): base 800, 0 lines (none), exported: none"}
        << "no GPIO chip here has lines 1-24 (gpiochip800 (label unreadable): no lines)" + choose;
    // The hint names the usual sysfs directory, not the fixture's.
    QTest::newRow("no chips") << "none" << QStringList()
                              << "no GPIO chip here has lines 1-24 (there is none in /sys/class/gpio/)" + choose;
}

void tst_ChipList::chips()
{
    QFETCH(QString, layout);
    QFETCH(QStringList, listing);
    QFETCH(QString, hint);

    SysfsFixture sysfs;
    build(sysfs, layout);
    ChipList chips;
    // On failure, the list's own error becomes the test's message.
    QVERIFY2(chips.read(), qPrintable(chips.error()));
    QCOMPARE(chips.describe(), listing);
    QCOMPARE(chips.defaultLinesHint(), hint);
}

void tst_ChipList::ranges_data()
{
    QTest::addColumn<QVector<qint64>>("numbers");
    QTest::addColumn<QString>("text");

    // No numbers give an empty text; the "none" of the listings is therefore not made by ranges().
    QTest::newRow("none") << QVector<qint64>() << "";
    QTest::newRow("one") << QVector<qint64> {5} << "5";
    // Sorted, the numbers are 2, 2, 3, 4, 17, 530. The second 2 neither breaks the run nor appears
    // again, which leaves 2-4, 17 and 530.
    QTest::newRow("runs, out of order, twice") << QVector<qint64> {530, 3, 2, 4, 2, 17} << "2-4,17,530";
    QTest::newRow("two in a row") << QVector<qint64> {8, 9} << "8-9";
}

void tst_ChipList::ranges()
{
    QFETCH(QVector<qint64>, numbers);
    QFETCH(QString, text);
    QCOMPARE(ChipList::ranges(numbers), text);
}

void tst_ChipList::lines_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QStringList>("listing");   // --list-chips

    // Each line shows its offset, its name and, in parentheses, base plus offset: 3 is 512 + 3 =
    // 515. User and direction follow only for a line in use.
    QTest::newRow("named, one used") << "named, one used"
        << QStringList {"gpiochip512 \"pinctrl-bcm2711\": base 512, 4 lines (512-515), exported: none",
                        "  0: GPIO0 (512)", "  1: GPIO1 (513): used by \"serial\", output", "  2: unnamed (514)",
                        "  3: ID_SDA (515): used, input"};
    QTest::newRow("exported through sysfs") << "exported through sysfs"
        << QStringList {"gpiochip512 \"pinctrl-bcm2711\": base 512, 2 lines (512-513), exported: 513",
                        "  0: GPIO0 (512)", "  1: GPIO1 (513): used by \"sysfs\", input"};
    // Without names a chip is listed as it always was.
    QTest::newRow("no names") << "no names"
        << QStringList {"gpiochip512 \"gpio-mockup-A\": base 512, 4 lines (512-515), exported: none"};
    QTest::newRow("a device that cannot be opened") << "a device that cannot be opened"
        << QStringList {"gpiochip512 \"pinctrl-bcm2711\": base 512, 4 lines (512-515), exported: none",
                        "  no line names: cannot open /dev/gpiochip0: Permission denied"};
    QTest::newRow("no device") << "no device"
        << QStringList {"gpiochip512 \"pinctrl-bcm2711\": base 512, 4 lines (512-515), exported: none"};
    QTest::newRow("another size") << "another size"
        << QStringList {"gpiochip512 \"pinctrl-bcm2711\": base 512, 4 lines (512-515), exported: none"};
    QTest::newRow("two devices alike") << "two devices alike"
        << QStringList {"gpiochip512 \"gpio-sim\": base 512, 2 lines (512-513), exported: none",
                        "  no line names: /dev/gpiochip0, /dev/gpiochip1 have this label and size alike"};
    // Without a base there is no global number to put in parentheses.
    QTest::newRow("chipX, its own device of two alike") << "chipX, its own device of two alike"
        << QStringList {"chip2 \"gpio-sim\": no base (per-chip interface only), 2 lines (offsets 0-1), exported: none",
                        "  0: A0", "  1: A1",
                        "chip3 \"gpio-sim\": no base (per-chip interface only), 2 lines (offsets 0-1), exported: none",
                        "  0: B0", "  1: B1"};
    QTest::newRow("a label longer than chip info holds") << "a label longer than chip info holds"
        << QStringList {QStringLiteral("gpiochip512 \"%1\": base 512, 2 lines (512-513), exported: none")
                            .arg(QString(40, QLatin1Char('L'))),
                        "  0: GPIO0 (512)", "  1: GPIO1 (513)"};
}

void tst_ChipList::lines()
{
    QFETCH(QString, layout);
    QFETCH(QStringList, listing);

    SysfsFixture sysfs;
    FakeLineInfo devices;
    buildDevices(sysfs, devices, layout);
    ChipList chips;
    QVERIFY2(chips.read(), qPrintable(chips.error()));
    // Has to follow read(): the names are attached to chips already found in the tree.
    chips.readLines(devices);
    QCOMPARE(ChipListing::text(chips), listing);
}

// --list-chips --json: what a script reads, nulls where there is nothing.
void tst_ChipList::json()
{
    SysfsFixture sysfs;
    FakeLineInfo devices;
    buildDevices(sysfs, devices, "named, one used");
    // A second chip with neither base nor device, for the nulls checked at the end.
    perChip(sysfs, 5, "aux", 1);
    ChipList chips;
    QVERIFY(chips.read());
    chips.readLines(devices);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(ChipListing::json(chips), &error);
    // Checked before anything is looked up: a failed parse gives an empty document, and the later
    // comparisons would then fail without showing why.
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonArray list = document.object().value("chips").toArray();
    QCOMPARE(list.size(), 2);
    const QJsonObject named = list.at(0).toObject();
    QCOMPARE(named.value("name").toString(), QString("gpiochip512"));
    QCOMPARE(named.value("label").toString(), QString("pinctrl-bcm2711"));
    QCOMPARE(named.value("base").toInt(), 512);
    QCOMPARE(named.value("device").toString(), QString("/dev/gpiochip0"));
    const QJsonArray lines = named.value("lines").toArray();
    QCOMPARE(lines.size(), 4);
    const QJsonObject serial = lines.at(1).toObject();
    QCOMPARE(serial.value("offset").toInt(), 1);
    QCOMPARE(serial.value("number").toInt(), 513);
    QCOMPARE(serial.value("name").toString(), QString("GPIO1"));
    QCOMPARE(serial.value("consumer").toString(), QString("serial"));
    QCOMPARE(serial.value("used").toBool(), true);
    QCOMPARE(serial.value("output").toBool(), true);
    // The key must be present and null: a missing key gives an undefined value, for which isNull()
    // is false, and an empty string would fail as well.
    QVERIFY(lines.at(2).toObject().value("name").isNull());

    const QJsonObject aux = list.at(1).toObject();
    QCOMPARE(aux.value("name").toString(), QString("chip5"));
    QVERIFY(aux.value("base").isNull());
    QVERIFY(aux.value("device").isNull());
    // The chip has one line, but without a device nothing is known of it. toArray() also turns
    // null or a missing key into an empty array, so this holds for any of these forms.
    QCOMPARE(aux.value("lines").toArray().size(), 0);
}

GPIO_TEST_MAIN(tst_ChipList)
#include "tst_chiplist.moc"
