// The levels other programs and the outside world hold on a board's lines,
// kept by the panel: its binding makes a line held high an output at high
// in one write, never low on the way, and so two panels started at once
// (two launches, an autostart beside a person's own start) cannot write
// back each other's brief low. The buttons' lines are bound by one of
// them only: a second panel never drives the lines another one binds. Checked on the journal of the writes (their
// order: no write that drives a held line low) and by reading the lines
// throughout (the value between the writes). The panel binds offsets 1 to
// 24 of a chip at a dynamic base; lines are named by the widget bound to
// them (1 to 16 the lamps, 17 to 24 the buttons).

#include "levelsampler.h"
#include "panelpicture.h"
#include "panelrig.h"

#include <QtTest>

namespace {

const int bindingTimeout = 40000;
// Inputs the outside world holds high (switches wired to the pins).
const QList<int> drivenHigh {2, 5, 9, 13};
// An output another program holds high, made one in one write as it should.
const int heldOutput = 7;

QString describe(const BoardWrite &write)
{
    return QStringLiteral("%1 \"%2\" %3 at %4 ms").arg(write.file, QString::fromLatin1(write.text),
                                                     QString::fromLatin1(write.answer)).arg(write.ms, 0, 'f', 3);
}

// The writes from `from` on that drive one of the lines low: out or low to
// its direction, 0 to its value, taken by the kernel.
QStringList lowWrites(const QList<BoardWrite> &journal, int from, const QList<int> &lines)
{
    QStringList result;
    for (int i = from; i < journal.size(); ++i) {
        const BoardWrite &write = journal.at(i);
        if (write.answer != "ok")
            continue;
        for (int line : lines) {
            const QString dir = QStringLiteral("gpio%1/").arg(line);
            const QByteArray text = write.text.trimmed();
            if ((write.file == dir + QLatin1String("direction") && (text == "out" || text == "low"))
                || (write.file == dir + QLatin1String("value") && text == "0"))
                result << describe(write);
        }
    }
    return result;
}

} // namespace

class tst_EndToEndLevels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void bindingKeepsHeldLevels();
    void twoPanelsKeepHeldLevels_data();
    void twoPanelsKeepHeldLevels();
    void secondPanelKeepsLatchedButtons();

private:
    // Holds the lines high as the outside world and another program would,
    // and returns them (the chip's numbers).
    QList<int> holdLinesHigh();
    QStringList valueFiles(const QList<int> &lines) const;
    // Until widget 24's line has `count` value writes since `from`.
    bool waitForBindings(int from, int count, const QList<testrig::Process *> &panels);

    QScopedPointer<PanelRig> rig;
};

void tst_EndToEndLevels::initTestCase()
{
    init();
    QVERIFY2(rig->startChip(), qPrintable(rig->error()));
    QVERIFY2(rig->startDisplay(), qPrintable(rig->error()));
    cleanup();
}

void tst_EndToEndLevels::init()
{
    rig.reset(new PanelRig);
}

void tst_EndToEndLevels::cleanup()
{
    QString why;
    QVERIFY2(PanelRig::release(rig, &why), qPrintable(why));
}

QList<int> tst_EndToEndLevels::holdLinesHigh()
{
    const TestChip chip = rig->chip();
    QList<int> held;
    for (int widget : drivenHigh) {
        const int line = chip.panelLine(widget);
        const QString dir = QStringLiteral("gpio%1/").arg(line);
        if (rig->write(QStringLiteral("export"), QByteArray::number(line)) != 0
            || rig->write(dir + QStringLiteral("direction"), "in") != 0 || !rig->drive(line, true))
            return {};
        held << line;
    }
    const int line = chip.panelLine(heldOutput);
    if (rig->write(QStringLiteral("export"), QByteArray::number(line)) != 0
        || rig->write(QStringLiteral("gpio%1/direction").arg(line), "high") != 0)
        return {};
    held << line;
    for (int line : held) {
        if (rig->read(QStringLiteral("gpio%1/value").arg(line)) != "1")
            return {};
    }
    return held;
}

QStringList tst_EndToEndLevels::valueFiles(const QList<int> &lines) const
{
    QStringList files;
    for (int line : lines)
        files << rig->file(QStringLiteral("gpio%1/value").arg(line));
    return files;
}

bool tst_EndToEndLevels::waitForBindings(int from, int count, const QList<testrig::Process *> &panels)
{
    bool running = rig->waitForBinding(rig->chip().panelLine(24), from, int(bindingTimeout * rig->pace()), count, panels)
        && rig->panelRunning();
    for (testrig::Process *panel : panels)
        running = running && panel->running();
    return running;
}

void tst_EndToEndLevels::bindingKeepsHeldLevels()
{
    QVERIFY2(rig->startChip(), qPrintable(rig->error()));
    QVERIFY2(rig->startDisplay(), qPrintable(rig->error()));
    const QList<int> held = holdLinesHigh();
    QVERIFY2(!held.isEmpty(), qPrintable(rig->error()));

    const int from = rig->journal().size();
    LevelSampler sampler(valueFiles(held), "1");
    QVERIFY2(rig->startPanel(rig->chip().panelArguments()), qPrintable(rig->error()));
    QVERIFY2(waitForBindings(from, 1, {}), qPrintable(QString::fromLocal8Bit(rig->panelErrors())));
    sampler.stop();

    const QList<BoardWrite> journal = rig->journal();
    QCOMPARE(lowWrites(journal, from, held), QStringList());
    // Each held line was bound: made an output at high, and 1 written back.
    for (int line : held) {
        const QString dir = QStringLiteral("gpio%1/").arg(line);
        const int direction = PanelRig::indexOf(journal, dir + QStringLiteral("direction"), "high", from);
        QVERIFY2(direction >= 0, qPrintable(QStringLiteral("line %1 was not made an output at high").arg(line)));
        QVERIFY(PanelRig::indexOf(journal, dir + QStringLiteral("value"), "1", direction) > direction);
        QCOMPARE(rig->read(dir + QStringLiteral("direction")), QByteArray("out"));
        QCOMPARE(rig->read(dir + QStringLiteral("value")), QByteArray("1"));
    }
    QVERIFY2(sampler.samples() > 100, qPrintable(QString::number(sampler.samples())));
    QCOMPARE(sampler.wrong(), QStringList());
}

void tst_EndToEndLevels::twoPanelsKeepHeldLevels_data()
{
    // Two panels lost held levels in most runs while binding glitched: each
    // run has to keep all of them.
    QTest::addColumn<int>("run");
    for (int run = 1; run <= 3; ++run)
        QTest::addRow("run %d", run) << run;
}

void tst_EndToEndLevels::twoPanelsKeepHeldLevels()
{
    QVERIFY2(rig->startChip(), qPrintable(rig->error()));
    QVERIFY2(rig->startDisplay(), qPrintable(rig->error()));
    const QList<int> held = holdLinesHigh();
    QVERIFY2(!held.isEmpty(), qPrintable(rig->error()));

    const int from = rig->journal().size();
    LevelSampler sampler(valueFiles(held), "1");
    testrig::Process second;
    second.setMergedErrors(true);
    auto stopSecond = qScopeGuard([&second] { second.end(10000); });
    QVERIFY2(rig->startPanel(rig->chip().panelArguments()), qPrintable(rig->error()));
    QVERIFY2(rig->startPanel(rig->chip().panelArguments(), PanelRig::Display::Virtual, QString(), &second), qPrintable(rig->error()));
    // One of the two binds the buttons' lines; the other leaves them to it,
    // and says so, down to widget 24's.
    QVERIFY2(waitForBindings(from, 1, {&second}),
             qPrintable(QString::fromLocal8Bit(rig->panelErrors() + bytesOf(second.output()))));
    QByteArray secondSaid;
    const QByteArray lastLeft = QByteArray::number(rig->chip().panelLine(24)) + " is driven by another running panel's button";
    QVERIFY2(QTest::qWaitFor([&] {
        secondSaid = bytesOf(second.output());
        return (rig->panelErrors() + secondSaid).contains(lastLeft);
    }, int(bindingTimeout * rig->pace())), qPrintable(QString::fromLocal8Bit(rig->panelErrors() + secondSaid)));
    // The later panel's write-backs notify the earlier one's lamps, which
    // read again: give those reads their time.
    QTest::qWait(int(200 * rig->pace()));
    sampler.stop();

    const QList<BoardWrite> journal = rig->journal();
    QCOMPARE(lowWrites(journal, from, held), QStringList());
    for (int line : held)
        QCOMPARE(rig->read(QStringLiteral("gpio%1/value").arg(line)), QByteArray("1"));
    QVERIFY2(sampler.samples() > 100, qPrintable(QString::number(sampler.samples())));
    QCOMPARE(sampler.wrong(), QStringList());
}

// The menu entry started twice, or an autostart beside a person's start:
// the second panel's buttons leave the first one's lines as they are (the
// first panel goes on showing its latched buttons on, and they are on),
// while its lamps bind the lines as the first panel's do.
void tst_EndToEndLevels::secondPanelKeepsLatchedButtons()
{
    QVERIFY2(rig->startChip(), qPrintable(rig->error()));
    QVERIFY2(rig->startDisplay(), qPrintable(rig->error()));
    const TestChip chip = rig->chip();
    int from = rig->journal().size();
    QVERIFY2(rig->startPanel(chip.panelArguments()), qPrintable(rig->error()));
    QVERIFY2(waitForBindings(from, 1, {}), qPrintable(QString::fromLocal8Bit(rig->panelErrors())));

    const QList<int> latched {21, 22};
    PanelPicture picture;
    QVERIFY(QTest::qWaitFor([&] { return (picture = findPanel(rig->screenshot())).complete(); }, 15000));
    for (int widget : latched) {
        QVERIFY2(rig->click(picture.buttons.at(widget - 17).bounds.center()), qPrintable(rig->error()));
        QTRY_COMPARE(rig->read(QStringLiteral("gpio%1/value").arg(chip.panelLine(widget))), QByteArray("1"));
    }

    from = rig->journal().size();
    testrig::Process second;
    auto stopSecond = qScopeGuard([&second] { second.end(10000); });
    QVERIFY2(rig->startPanel(chip.panelArguments(), PanelRig::Display::Virtual, QString(), &second),
             qPrintable(rig->error()));
    QByteArray said;
    const QByteArray lastButton = QByteArray::number(chip.panelLine(24)) + " is driven by another running panel's button";
    QVERIFY2(QTest::qWaitFor([&] {
        said = bytesOf(second.errors());
        return said.contains(lastButton) || !second.running();
    }, int(bindingTimeout * rig->pace())), said.right(600).constData());
    QVERIFY2(second.running(), said.right(600).constData());

    QStringList refused;
    for (const QString &line : QString::fromLocal8Bit(said).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("gpiopanel:")))
            refused << line;
    }
    QStringList expected;
    for (int widget = 17; widget <= 24; ++widget)
        expected << QStringLiteral("gpiopanel: line %1 is driven by another running panel's button: this one "
                                   "leaves it as it is").arg(chip.panelLine(widget));
    QCOMPARE(refused, expected);
    QList<int> buttons;
    for (int widget = 17; widget <= 24; ++widget)
        buttons << chip.panelLine(widget);
    QCOMPARE(lowWrites(rig->journal(), from, buttons), QStringList());
    for (int widget : latched) {
        const QString dir = QStringLiteral("gpio%1/").arg(chip.panelLine(widget));
        QCOMPARE(rig->read(dir + QStringLiteral("direction")), QByteArray("out"));
        QCOMPARE(rig->read(dir + QStringLiteral("value")), QByteArray("1"));
    }
    // The first panel's guard still answers for its lines.
    const QString guarded = QStringLiteral("gpio%1/direction").arg(chip.panelLine(21));
    QCOMPARE(rig->write(guarded, "in"), 0);
    QTRY_COMPARE(rig->read(guarded), QByteArray("out"));
    QCOMPARE(rig->read(QStringLiteral("gpio%1/value").arg(chip.panelLine(21))), QByteArray("1"));
}

PANELRIG_TEST_MAIN(tst_EndToEndLevels, testrig::NeedsBoard | testrig::NeedsDisplay)
#include "tst_endtoend_levels.moc"
