// gpiopanel on kernels with the per-chip sysfs interface (chipX, 6.17 on).
// Where the legacy export is there too, --chip must keep the legacy files,
// since a watch on chipX/gpioY never hears of a write through gpioN: the
// board with both interfaces and the 7.3 kernel. Where there is chipX
// alone (the board's `chip` interfaces, as a kernel built without
// CONFIG_GPIO_SYSFS_LEGACY), --chip binds through it: the binding, lamps
// recoloured by outside writes to chipX/gpioY/value, clicks and the guard.
// Lines are named by the panel's widget bound to them, which on chipX is
// the offset itself.

#include "panelrig.h"

#include <QtTest>

#include <functional>

namespace {

const int bindingTimeout = 40000;
const int screenTimeout = 15000;

QString describe(const QList<BoardWrite> &writes, int from)
{
    QStringList lines;
    for (int i = from; i < writes.size(); ++i)
        lines << QStringLiteral("%1 %2 %3").arg(writes.at(i).file, QString::fromLatin1(writes.at(i).text),
                                                QString::fromLatin1(writes.at(i).answer));
    return lines.join(QStringLiteral("; "));
}

} // namespace

class tst_EndToEndPerChip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void legacyKept_data();
    void legacyKept();
    void withoutOptions();
    void refusals_data();
    void refusals();

    void chipBinding();
    void outsideWriteRecolours_data();
    void outsideWriteRecolours();
    void clicks();
    void guardKeepsLatchedLevel();

private:
    // The panel with --chip on a board that has chipX alone, bound once
    // and shared by the tests that follow; false (and skipped) on a kernel.
    bool chipPanel();
    QString chipFile(int offset, const char *name) const;
    PanelPicture waitForPicture(const std::function<bool(const PanelPicture &)> &wanted);
    bool clickButton(int widget);
    static bool bound(const QList<BoardWrite> &writes, const QString &file);

    QScopedPointer<PanelRig> chipRig;
};

void tst_EndToEndPerChip::initTestCase()
{
    if (PanelRig::backend() == PanelRig::Board)
        return;
    // The kernel's chip must show both interfaces, or this suite checks
    // nothing there.
    PanelRig probe;
    QVERIFY2(probe.startChip(), qPrintable(probe.error()));
    QVERIFY2(!probe.chip().view.isEmpty(),
             qPrintable(QStringLiteral("%1 has no chipX here").arg(probe.chip().describe())));
    QVERIFY2(probe.stop(), qPrintable(probe.error()));
}

void tst_EndToEndPerChip::cleanupTestCase()
{
    QString why;
    QVERIFY2(PanelRig::release(chipRig, &why), qPrintable(why));
}

bool tst_EndToEndPerChip::bound(const QList<BoardWrite> &writes, const QString &file)
{
    return PanelRig::indexOf(writes, file, QByteArray()) >= 0;
}

void tst_EndToEndPerChip::legacyKept_data()
{
    QTest::addColumn<bool>("byView");   // --chip chipX rather than the label
    QTest::newRow("--chip LABEL") << false;
    QTest::newRow("--chip chipX") << true;
}

// With both interfaces, the binding writes export and gpioN as it always
// did, and nothing below chipX. The first two lamps say enough.
void tst_EndToEndPerChip::legacyKept()
{
    QFETCH(bool, byView);
    PanelRig rig;
    rig.setBoardSysfs(QStringLiteral("both"));
    QVERIFY2(rig.startChip(), qPrintable(rig.error()));
    const TestChip chip = rig.chip();
    QVERIFY2(chip.hasLegacy() && !chip.view.isEmpty(), qPrintable(chip.describe()));
    QVERIFY2(rig.startDisplay(), qPrintable(rig.error()));
    const int from = rig.journal().size();
    QVERIFY2(rig.startPanel({QStringLiteral("--chip"), byView ? chip.view : chip.label}), qPrintable(rig.error()));

    const QString second = QStringLiteral("gpio%1/value").arg(chip.line(2));
    const bool done = QTest::qWaitFor([&] { return bound(rig.journal(), second) || !rig.panelRunning(); },
                                      int(bindingTimeout * rig.pace()));
    rig.stopPanel();
    const QList<BoardWrite> writes = rig.journal().mid(from);
    QVERIFY2(done && bound(writes, second),
             qPrintable(QStringLiteral("lamp 2 was not bound: %1; the panel said: %2")
                            .arg(describe(writes, 0), QString::fromLocal8Bit(rig.panelErrors()))));
    for (int offset : {1, 2}) {
        const QByteArray number = QByteArray::number(chip.line(offset));
        QVERIFY2(PanelRig::indexOf(writes, QStringLiteral("export"), number) >= 0, qPrintable(describe(writes, 0)));
        for (const char *name : {"direction", "edge", "value"})
            QVERIFY2(bound(writes, QStringLiteral("gpio%1/%2").arg(chip.line(offset)).arg(QLatin1String(name))),
                     qPrintable(describe(writes, 0)));
    }
    // chipX/gpioY's writes would show as gpioY/... on the kernel's trace,
    // so only the bound lines' own legacy directories count.
    for (const BoardWrite &write : writes) {
        bool legacy = write.file == QLatin1String("export");
        for (int offset : {1, 2, 3})
            legacy = legacy || write.file.startsWith(QStringLiteral("gpio%1/").arg(chip.line(offset)));
        QVERIFY2(legacy, qPrintable(QStringLiteral("a write outside the legacy files: %1").arg(describe(writes, 0))));
    }
    rig.resetLines({chip.line(1), chip.line(2), chip.line(3)});
    QVERIFY2(rig.stop(), qPrintable(rig.error()));
}

// chipX alone and no --chip: one line says why lines 1 to 24 cannot be
// bound and which --chip would do; the binding then runs as always, and
// its exports fail at open, since there is no export file to write.
void tst_EndToEndPerChip::withoutOptions()
{
    if (PanelRig::backend() == PanelRig::Kernel)
        QSKIP("the kernel has the legacy interface; the board serves chipX alone");
    PanelRig rig;
    rig.setBoardSysfs(QStringLiteral("chip"));
    QVERIFY2(rig.startChip(), qPrintable(rig.error()));
    QVERIFY2(rig.startDisplay(), qPrintable(rig.error()));
    QVERIFY2(rig.startPanel(), qPrintable(rig.error()));
    QByteArray errors;
    const QByteArray failed = "GPIO: write failed to open file : Permission denied\n";
    QVERIFY(QTest::qWaitFor([&] { errors = rig.panelErrors(); return errors.count(failed) >= 2; }, 10000));
    rig.stopPanel();
    const QByteArray notice = "gpiopanel: /sys/class/gpio/ has no legacy GPIO numbers (no export file), so lines 1 "
                              "to 24 cannot be bound; its chips: chip0 (\"gpio-mockup-A\", 32 lines); bind offsets "
                              "on one with --chip, such as --chip gpio-mockup-A\n";
    QVERIFY2(errors.count(notice) == 1, errors.constData());
    QVERIFY2(errors.indexOf(notice) < errors.indexOf(failed), errors.constData());
    QCOMPARE(describe(rig.journal(), 0), QString());
    QVERIFY2(rig.stop(), qPrintable(rig.error()));
}

void tst_EndToEndPerChip::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("refusal");

    QTest::newRow("unknown chip") << QStringList {"--chip", "gpio-sim-A"}
        << QByteArray("gpiopanel: --chip: no GPIO chip is named or labelled \"gpio-sim-A\" in /sys/class/gpio/\n");
    // Without the legacy interface there are no gpiochipN entries: the
    // name is the chip's device, chip0's twin.
    QTest::newRow("no such device") << QStringList {"--chip", "gpiochip512"}
        << QByteArray("gpiopanel: --chip: no GPIO chip is named or labelled \"gpiochip512\" in /sys/class/gpio/\n");
    QTest::newRow("offset at ngpio") << QStringList {"--chip", "gpiochip0", "--lines", "31-32"}
        << QByteArray("gpiopanel: --lines: offset 32 is past the end of chip0 (\"gpio-mockup-A\", 32 lines: "
                      "offsets 0 to 31)\n");
}

// A refused command line on chipX alone: one line, status 2, nothing written.
void tst_EndToEndPerChip::refusals()
{
    if (PanelRig::backend() == PanelRig::Kernel)
        QSKIP("the kernel has the legacy interface; the board serves chipX alone");
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, refusal);
    PanelRig rig;
    rig.setBoardSysfs(QStringLiteral("chip"));
    QVERIFY2(rig.startChip(), qPrintable(rig.error()));
    QVERIFY2(rig.startDisplay(), qPrintable(rig.error()));
    QVERIFY2(rig.startPanel(arguments), qPrintable(rig.error()));
    QCOMPARE(rig.waitForPanelExit(10000), 2);
    QCOMPARE(rig.panelErrors(), refusal);
    QCOMPARE(describe(rig.journal(), 0), QString());
    QVERIFY2(rig.stop(), qPrintable(rig.error()));
}

bool tst_EndToEndPerChip::chipPanel()
{
    if (chipRig)
        return chipRig->panelRunning();
    chipRig.reset(new PanelRig);
    chipRig->setBoardSysfs(QStringLiteral("chip"));
    if (!chipRig->startChip() || !chipRig->startDisplay()) {
        qWarning("%s", qPrintable(chipRig->error()));
        return false;
    }
    const TestChip &chip = chipRig->chip();
    // Lamp 7 finds its line held high from outside.
    chipRig->write(chip.view + QStringLiteral("/export"), "7");
    chipRig->drive(7, true);
    if (!chipRig->startPanel({QStringLiteral("--chip"), chip.label})) {
        qWarning("%s", qPrintable(chipRig->error()));
        return false;
    }
    const QString last = chipFile(24, "value");
    if (!QTest::qWaitFor([&] { return bound(chipRig->journal(), last) || !chipRig->panelRunning(); }, bindingTimeout)
        || !chipRig->panelRunning()) {
        qWarning("the panel did not bind its lines; it said: %s", chipRig->panelErrors().constData());
        return false;
    }
    return true;
}

QString tst_EndToEndPerChip::chipFile(int offset, const char *name) const
{
    return QStringLiteral("%1/gpio%2/%3").arg(chipRig->chip().view).arg(offset).arg(QLatin1String(name));
}

PanelPicture tst_EndToEndPerChip::waitForPicture(const std::function<bool(const PanelPicture &)> &wanted)
{
    PanelPicture picture;
    (void)QTest::qWaitFor([&] {
        picture = findPanel(chipRig->screenshot());
        return picture.complete() && wanted(picture);
    }, screenTimeout);
    return picture;
}

bool tst_EndToEndPerChip::clickButton(int widget)
{
    const PanelPicture picture = waitForPicture([](const PanelPicture &) { return true; });
    return picture.complete() && chipRig->click(picture.buttons.at(widget - 17).bounds.center());
}

// Each line: chipX/export with the offset, then its direction and value in
// chipX/gpioY; no edge step, since there is no edge file, and so nothing
// on standard error.
void tst_EndToEndPerChip::chipBinding()
{
    if (PanelRig::backend() == PanelRig::Kernel)
        QSKIP("the kernel has the legacy interface; the board serves chipX alone");
    QVERIFY(chipPanel());
    const QList<BoardWrite> journal = chipRig->journal();
    const QString view = chipRig->chip().view;
    QStringList expected;
    for (int offset = 1; offset <= 24; ++offset) {
        const QString dir = QStringLiteral("%1/gpio%2/").arg(view).arg(offset);
        // Lamp 7's line was exported before the panel ran.
        expected << QStringLiteral("%1/export %2 %3").arg(view).arg(offset).arg(offset == 7 ? "EBUSY" : "ok")
                 // A lamp makes its line an output at the level it read.
                 << dir + QStringLiteral("direction %1 ok").arg(offset > 16 ? "out" : offset == 7 ? "high" : "low")
                 << dir + QStringLiteral("value %1 ok").arg(offset == 7 ? 1 : 0);
    }
    // Lamp 7 was written by the test before the panel started.
    const int from = PanelRig::indexOf(journal, view + QStringLiteral("/export"), "1");
    QVERIFY(from >= 0);
    QCOMPARE(describe(journal, from), expected.join(QStringLiteral("; ")));
    QCOMPARE(chipRig->read(chipFile(7, "value")), QByteArray("1"));
    const QByteArray errors = chipRig->panelErrors();
    QVERIFY2(!errors.contains("GPIO:"), errors.constData());
}

void tst_EndToEndPerChip::outsideWriteRecolours_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("lamp 5 lights") << 5 << QByteArray("1");
    QTest::newRow("lamp 7 goes out") << 7 << QByteArray("0\n");
}

void tst_EndToEndPerChip::outsideWriteRecolours()
{
    if (PanelRig::backend() == PanelRig::Kernel)
        QSKIP("the kernel has the legacy interface; the board serves chipX alone");
    QFETCH(int, offset);
    QFETCH(QByteArray, value);
    QVERIFY(chipPanel());
    const PanelPatch::Colour wanted = value.startsWith('1') ? PanelPatch::Red : PanelPatch::Gray;
    const PanelPatch::Colour other = value.startsWith('1') ? PanelPatch::Gray : PanelPatch::Red;
    PanelPicture picture = waitForPicture([&](const PanelPicture &p) { return p.lamps.at(offset - 1).colour == other; });
    QCOMPARE(colourName(picture.lamps.at(offset - 1).colour), colourName(other));

    // The lamp's notice names the line as it was chosen: the offset.
    const QByteArray notice = "value changed broche  " + QByteArray::number(offset) + '\n';
    const int before = chipRig->panelErrors().count(notice);
    QCOMPARE(chipRig->write(chipFile(offset, "value"), value), 0);
    picture = waitForPicture([&](const PanelPicture &p) { return p.lamps.at(offset - 1).colour == wanted; });
    QCOMPARE(colourName(picture.lamps.at(offset - 1).colour), colourName(wanted));
    QTRY_VERIFY(chipRig->panelErrors().count(notice) > before);
}

void tst_EndToEndPerChip::clicks()
{
    if (PanelRig::backend() == PanelRig::Kernel)
        QSKIP("the kernel has the legacy interface; the board serves chipX alone");
    QVERIFY(chipPanel());
    // A momentary button pulses its line, a latching one holds it.
    const QString momentary = chipFile(17, "value");
    int from = chipRig->journal().size();
    QVERIFY2(clickButton(17), qPrintable(chipRig->error()));
    int high = -1;
    QTRY_VERIFY_WITH_TIMEOUT((high = PanelRig::indexOf(chipRig->journal(), momentary, "1", from)) >= 0
                                 && PanelRig::indexOf(chipRig->journal(), momentary, "0", high) >= 0, 10000);

    const QString latching = chipFile(22, "value");
    from = chipRig->journal().size();
    QVERIFY2(clickButton(22), qPrintable(chipRig->error()));
    QTRY_VERIFY_WITH_TIMEOUT(PanelRig::indexOf(chipRig->journal(), latching, "1", from) >= 0, 10000);
    const PanelPicture picture = waitForPicture([](const PanelPicture &p) { return p.buttons.at(5).colour == PanelPatch::Blue; });
    QCOMPARE(colourName(picture.buttons.at(5).colour), "blue");
    QTest::qWait(300);
    QCOMPARE(chipRig->read(latching), QByteArray("1"));
    from = chipRig->journal().size();
    QVERIFY2(clickButton(22), qPrintable(chipRig->error()));
    QTRY_VERIFY_WITH_TIMEOUT(PanelRig::indexOf(chipRig->journal(), latching, "0", from) >= 0, 10000);
}

// Another program makes a latched button's line an input through chipX:
// the guard, watching chipX/gpioY/direction, makes it an output again at
// its level, in one write.
void tst_EndToEndPerChip::guardKeepsLatchedLevel()
{
    if (PanelRig::backend() == PanelRig::Kernel)
        QSKIP("the kernel has the legacy interface; the board serves chipX alone");
    QVERIFY(chipPanel());
    const QString value = chipFile(21, "value");
    const QString direction = chipFile(21, "direction");
    int from = chipRig->journal().size();
    QVERIFY2(clickButton(21), qPrintable(chipRig->error()));
    QTRY_VERIFY_WITH_TIMEOUT(PanelRig::indexOf(chipRig->journal(), value, "1", from) >= 0, 10000);

    from = chipRig->journal().size();
    QCOMPARE(chipRig->write(direction, "in"), 0);
    const QString expected = QStringLiteral("%1 in ok; %1 high ok").arg(direction);
    QTRY_COMPARE_WITH_TIMEOUT(describe(chipRig->journal(), from), expected, 10000);
    QTest::qWait(200);
    QCOMPARE(describe(chipRig->journal(), from), expected);
    QCOMPARE(chipRig->read(direction), QByteArray("out"));
    QCOMPARE(chipRig->read(value), QByteArray("1"));
}

PANELRIG_TEST_MAIN(tst_EndToEndPerChip, testrig::NeedsBoard | testrig::NeedsDisplay)
#include "tst_endtoend_perchip.moc"
