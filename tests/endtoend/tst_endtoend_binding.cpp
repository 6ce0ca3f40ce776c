// gpiopanel as it starts on a board: what it asks the kernel for, line by
// line and in time, the state it leaves the lines in, and what it reports
// on standard error. The real program runs on the emulated board, whose
// journal has every write with the board's answer. Lines are named by the
// panel's widget bound to them (1 to 16 the lamps, 17 to 24 the buttons):
// the panel binds offsets 1 to 24 of a chip at a dynamic base with --chip,
// and its default lines, 1 to 24, on a chip at base 1.

#include "panelrig.h"

#include <QtTest>

#include <algorithm>

namespace {

const int bindingTimeout = 40000;

QString lineText(int line)
{
    return QString::number(line);
}

QList<int> linesOf(const TestChip &chip, const QList<int> &widgets)
{
    QList<int> lines;
    for (int widget : widgets)
        lines << chip.panelLine(widget);
    return lines;
}

QString describe(const BoardWrite &write)
{
    return QStringLiteral("%1 %2 %3").arg(write.file, QString::fromLatin1(write.text), QString::fromLatin1(write.answer));
}

// The panel's writes to one line, from the export on.
QList<BoardWrite> writesTo(const QList<BoardWrite> &journal, int from, int line)
{
    const QString directory = QStringLiteral("gpio%1/").arg(line);
    QList<BoardWrite> result;
    for (int i = from; i < journal.size(); ++i) {
        const BoardWrite &write = journal.at(i);
        if ((write.file == QLatin1String("export") && write.text == lineText(line).toLatin1())
            || write.file.startsWith(directory))
            result << write;
    }
    return result;
}

} // namespace

class tst_EndToEndBinding : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void binding_data();
    void binding();

private:
    bool waitForBinding(int from);

    QScopedPointer<PanelRig> rig;
};

// Said once, rather than by every test: without FUSE there is no board.
void tst_EndToEndBinding::initTestCase()
{
    init();
    QVERIFY2(rig->startChip(), qPrintable(rig->error()));
    QVERIFY2(rig->startDisplay(), qPrintable(rig->error()));
    cleanup();
}

// Each row starts the chip it asks for, a fresh one.
void tst_EndToEndBinding::init()
{
    rig.reset(new PanelRig);
}

void tst_EndToEndBinding::cleanup()
{
    const bool clean = rig->stop();
    const QString why = rig->error();
    rig.reset();
    QVERIFY2(clean, qPrintable(why));
}

bool tst_EndToEndBinding::waitForBinding(int from)
{
    return rig->waitForBinding(rig->chip().panelLine(24), from, bindingTimeout) && rig->panelRunning();
}

void tst_EndToEndBinding::binding_data()
{
    QTest::addColumn<bool>("fixedBase");      // the default lines on a chip at base 1
    QTest::addColumn<bool>("restart");
    QTest::addColumn<QList<int>>("driven");   // inputs the outside world holds high
    QTest::addColumn<QList<int>>("lowered");  // switched to input, left low
    QTest::addColumn<QList<int>>("written");  // outputs another program set to 1
    QTest::addColumn<QList<int>>("high");     // lamps that must stay high
    QTest::addColumn<QList<int>>("edged");    // driven inputs with an edge (both) set
    // (all of them by the widget bound to the line)

    // Lines exported and held high before the panel ever ran, as a switch
    // wired to a pin would.
    QTest::newRow("first start, default lines at base 1") << true << false << QList<int> {3, 8, 16} << QList<int>()
                                                          << QList<int>() << QList<int> {3, 8, 16} << QList<int>();
    QTest::newRow("first start, --chip at a dynamic base") << false << false << QList<int> {3, 8, 16} << QList<int>()
                                                           << QList<int>() << QList<int> {3, 8, 16} << QList<int>();
    // Every line is exported from the last run; other programs changed some
    // since. Lamps keep what the lines read; buttons go back to 0.
    QTest::newRow("restart on exported lines") << false << true << QList<int> {2, 9} << QList<int> {12, 22}
                                               << QList<int> {6, 18} << QList<int> {2, 6, 9} << QList<int>();
    // Inputs another program watches for interrupts: the kernel takes out
    // on them and keeps the edge, so the panel's both is no change and is
    // taken too, silently.
    QTest::newRow("inputs with an edge") << false << false << QList<int> {4, 11, 20} << QList<int>() << QList<int>()
                                         << QList<int> {4, 11} << QList<int> {4, 11, 20};
}

void tst_EndToEndBinding::binding()
{
    QFETCH(bool, fixedBase);
    QFETCH(bool, restart);
    QFETCH(QList<int>, driven);
    QFETCH(QList<int>, lowered);
    QFETCH(QList<int>, written);
    QFETCH(QList<int>, high);
    QFETCH(QList<int>, edged);

    const ChipBase which = fixedBase ? ChipBase::Fixed : ChipBase::Dynamic;
    if (!PanelRig::hasChip(which))
        QSKIP("this kernel has no chip at a fixed base (KERNELRIG_FIXED_CHIP is empty): "
              "the default lines are checked where the rig loads one");
    QVERIFY2(rig->startChip(which), qPrintable(rig->error()));
    QVERIFY2(rig->startDisplay(), qPrintable(rig->error()));
    const TestChip chip = rig->chip();
    if (fixedBase)
        QVERIFY2(chip.base == 1, qPrintable(chip.describe()));
    else
        QVERIFY2(chip.base != 1, qPrintable(chip.describe()));
    const QStringList arguments = chip.panelArguments();
    driven = linesOf(chip, driven);
    lowered = linesOf(chip, lowered);
    written = linesOf(chip, written);
    high = linesOf(chip, high);
    edged = linesOf(chip, edged);

    if (restart) {
        QVERIFY2(rig->startPanel(arguments), qPrintable(rig->error()));
        QVERIFY2(waitForBinding(0), "the first run did not bind widget 24");
        rig->stopPanel();
    }
    for (int line : driven) {
        if (!restart)
            QCOMPARE(rig->write(QStringLiteral("export"), lineText(line).toLatin1()), 0);
        QCOMPARE(rig->write(QStringLiteral("gpio%1/direction").arg(line), "in"), 0);
        if (edged.contains(line))
            QCOMPARE(rig->write(QStringLiteral("gpio%1/edge").arg(line), "both"), 0);
        QVERIFY2(rig->drive(line, true), qPrintable(rig->error()));
    }
    for (int line : lowered)
        QCOMPARE(rig->write(QStringLiteral("gpio%1/direction").arg(line), "in"), 0);
    for (int line : written)
        QCOMPARE(rig->write(QStringLiteral("gpio%1/value").arg(line), "1"), 0);

    const int from = rig->journal().size();
    QVERIFY2(rig->startPanel(arguments), qPrintable(rig->error()));
    QVERIFY2(waitForBinding(from), qPrintable(QStringLiteral("the panel did not bind widget 24; it said: %1")
                                                  .arg(QString::fromLocal8Bit(rig->panelErrors()))));
    const QList<BoardWrite> journal = rig->journal();

    // Per line, in this order: the export (refused with EBUSY when the line
    // is exported already), out, both (refused: the line is an output by
    // then), and the level.
    QList<double> exports;
    double previousLast = 0;
    for (int widget = 1; widget <= 24; ++widget) {
        const int line = chip.panelLine(widget);
        const QList<BoardWrite> writes = writesTo(journal, from, line);
        QStringList seen;
        for (const BoardWrite &write : writes)
            seen << describe(write);
        const bool exportedBefore = restart || driven.contains(line);
        const QString dir = QStringLiteral("gpio%1/").arg(line);
        const QStringList expected {
            QStringLiteral("export %1 %2").arg(line).arg(exportedBefore ? "EBUSY" : "ok"),
            dir + QStringLiteral("direction out ok"),
            dir + QStringLiteral("edge both %1").arg(edged.contains(line) ? "ok" : "EIO"),
            dir + QStringLiteral("value %1 ok").arg(high.contains(line) ? 1 : 0),
        };
        QCOMPARE(seen, expected);

        // The 250 ms the kernel and udev get after an export.
        const double settle = writes.at(1).ms - writes.at(0).ms;
        QVERIFY2(settle >= 249.9, qPrintable(QStringLiteral("line %1: out %2 ms after the export").arg(line).arg(settle)));
        // One line at a time: nothing of this line before the last is done.
        QVERIFY2(writes.first().ms >= previousLast, qPrintable(QStringLiteral("line %1 began before line %2 was bound").arg(line).arg(line - 1)));
        previousLast = writes.last().ms;
        exports << writes.first().ms;
    }
    for (int widget = 2; widget <= 24; ++widget) {
        const double step = exports.at(widget - 1) - exports.at(widget - 2);
        QVERIFY2(step >= 250 && step <= 800 * rig->pace(),
                 qPrintable(QStringLiteral("line %1 exported %2 ms after line %3").arg(chip.panelLine(widget)).arg(step)
                                .arg(chip.panelLine(widget - 1))));
    }
    // The binder's own tick, from one line's last write to the next export:
    // 20 ms. The median, so that one late tick on a busy machine does not
    // count.
    QList<double> ticks;
    for (int widget = 1; widget < 24; ++widget)
        ticks << exports.at(widget) - writesTo(journal, from, chip.panelLine(widget)).last().ms;
    std::sort(ticks.begin(), ticks.end());
    const double tick = ticks.at(ticks.size() / 2);
    QVERIFY2(tick >= 18 && tick < 60 * rig->pace(), qPrintable(QStringLiteral("ticks of %1 ms").arg(tick)));
    // 23 steps of 270 ms and the last export's 250 ms.
    const double total = writesTo(journal, from, chip.panelLine(24)).last().ms - exports.first();
    QVERIFY2(total >= 6400 && total < 8000 * rig->pace(),
             qPrintable(QStringLiteral("binding took %1 ms").arg(total)));

    // What the lines are left at, as another program reads them.
    for (int widget = 1; widget <= 24; ++widget) {
        const int line = chip.panelLine(widget);
        const QString dir = QStringLiteral("gpio%1/").arg(line);
        QCOMPARE(rig->read(dir + QStringLiteral("direction")), QByteArray("out"));
        QCOMPARE(rig->read(dir + QStringLiteral("value")), QByteArray(high.contains(line) ? "1" : "0"));
        QCOMPARE(rig->read(dir + QStringLiteral("edge")), QByteArray(edged.contains(line) ? "both" : "none"));
    }

    // Each binding's refused edge, naming the file, and each lamp's one
    // read; nothing about the exports, refused or not.
    QStringList expected;
    for (int widget = 1; widget <= 24; ++widget) {
        const int line = chip.panelLine(widget);
        if (!edged.contains(line))
            expected << QStringLiteral("GPIO: write failed to write file /sys/class/gpio/gpio%1/edge: "
                                       "Input/output error").arg(line);
        if (widget <= 16)
            expected << QStringLiteral("value changed broche  %1").arg(line);
    }
    QStringList reported;
    QTRY_VERIFY_WITH_TIMEOUT((reported = QString::fromLocal8Bit(rig->panelErrors()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)).size() >= expected.size(), 10000);
    QCOMPARE(reported, expected);
}

QTEST_GUILESS_MAIN(tst_EndToEndBinding)
#include "tst_endtoend_binding.moc"
