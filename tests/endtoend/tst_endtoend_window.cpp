// gpiopanel's window as a person sees it and uses it: the real program on
// the emulated board, shown on a virtual X display, read back from
// screenshots and clicked with the X server's own pointer. The widgets are
// found by their colours, so nothing here depends on where the window
// lands on the screen. The panel binds offsets 1 to 24 of a chip at a
// dynamic base (--chip); lines are named by the widget bound to them (1 to
// 16 the lamps, 17 to 24 the buttons), their files by the chip's numbers.

#include "levelsampler.h"
#include "panelrig.h"

#include <QtTest>

#include <algorithm>
#include <functional>

namespace {

const int bindingTimeout = 40000;
const int screenTimeout = 15000;
// How much longer a write's way into the board may take than the samples
// of it taken around a click (see momentaryClickPulses). In the kernel
// rig's guest, emulated without acceleration on a machine that runs other
// suites beside it, a write's way varies more: 3 ms more was seen there.
double writeWayMs()
{
    return PanelRig::backend() == PanelRig::Kernel ? 8.0 : 2.0;
}
// Held high by the outside world before the panel starts (lamps).
const QList<int> drivenHigh {2, 7, 12};

PanelPatch::Colour lampColour(const QByteArray &value)
{
    return value == "1" ? PanelPatch::Red : PanelPatch::Gray;
}

} // namespace

class tst_EndToEndWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void lampsShowLines();
    void buttonsShowLines();
    void outsideWriteRecolours_data();
    void outsideWriteRecolours();
    void momentaryClickPulses_data();
    void momentaryClickPulses();
    void toggleClickLatches_data();
    void toggleClickLatches();
    void guardKeepsLatchedLevel();
    void guardKeepsPulse();

private:
    // Screenshots until `wanted` holds for the panel found on one, which is
    // then returned; an incomplete picture if it never does.
    PanelPicture waitForPicture(const std::function<bool(const PanelPicture &)> &wanted);
    // Each lamp's colour as its line reads now, e.g. "1:gray 2:red ...".
    QString lampsAsLinesRead() const;
    static QString lampsAsShown(const PanelPicture &picture);
    bool clickButton(int widget);
    // A file of the line bound to that widget: "gpio529/value".
    QString lineFile(int widget, const char *name) const;
    // How late the journal stamps a write: from just before a write of the
    // test's own to its stamp, the largest of a few (ms).
    double journalLag();

    QScopedPointer<PanelRig> rig;
    PanelPicture lastPicture;
};

PanelPicture tst_EndToEndWindow::waitForPicture(const std::function<bool(const PanelPicture &)> &wanted)
{
    PanelPicture picture;
    const bool found = QTest::qWaitFor([&] {
        picture = findPanel(rig->screenshot());
        return picture.complete() && wanted(picture);
    }, screenTimeout);
    if (!found && !picture.complete())
        qWarning("the panel's 16 lamps and 8 buttons are not all on the screen: %s",
                 qPrintable(rig->error()));
    lastPicture = picture;
    return picture;
}

double tst_EndToEndWindow::journalLag()
{
    double lag = 0;
    for (int i = 0; i < 3; ++i) {
        const int from = rig->journal().size();
        const double before = monotonicMs();
        // Refused (EINVAL) by the board and the kernel: no line is touched.
        rig->write(QStringLiteral("export"), "lag");
        int at = -1;
        (void)QTest::qWaitFor([&] { return (at = PanelRig::indexOf(rig->journal(), QStringLiteral("export"), "lag", from)) >= 0; },
                              5000);
        if (at < 0) {
            qWarning("the journal has no line for a write of the test's own");
            return 1000;
        }
        lag = std::max(lag, rig->journal().at(at).ms - before);
    }
    return lag;
}

QString tst_EndToEndWindow::lineFile(int widget, const char *name) const
{
    return QStringLiteral("gpio%1/%2").arg(rig->chip().panelLine(widget)).arg(QLatin1String(name));
}

QString tst_EndToEndWindow::lampsAsLinesRead() const
{
    QStringList lamps;
    for (int widget = 1; widget <= 16; ++widget)
        lamps << QStringLiteral("%1:%2").arg(widget).arg(colourName(lampColour(rig->read(lineFile(widget, "value")))));
    return lamps.join(QLatin1Char(' '));
}

QString tst_EndToEndWindow::lampsAsShown(const PanelPicture &picture)
{
    QStringList lamps;
    for (int i = 0; i < picture.lamps.size(); ++i)
        lamps << QStringLiteral("%1:%2").arg(i + 1).arg(colourName(picture.lamps.at(i).colour));
    return lamps.join(QLatin1Char(' '));
}

bool tst_EndToEndWindow::clickButton(int widget)
{
    const PanelPicture picture = waitForPicture([](const PanelPicture &) { return true; });
    if (!picture.complete())
        return false;
    return rig->click(picture.buttons.at(widget - 17).bounds.center());
}

void tst_EndToEndWindow::initTestCase()
{
    rig.reset(new PanelRig);
    QVERIFY2(rig->startChip(), qPrintable(rig->error()));
    QVERIFY2(rig->startDisplay(), qPrintable(rig->error()));
    for (int widget : drivenHigh) {
        QCOMPARE(rig->write(QStringLiteral("export"), QByteArray::number(rig->chip().panelLine(widget))), 0);
        QVERIFY2(rig->drive(rig->chip().panelLine(widget), true), qPrintable(rig->error()));
    }
    QVERIFY2(rig->startPanel(rig->chip().panelArguments()), qPrintable(rig->error()));
    QVERIFY2(rig->waitForBinding(rig->chip().panelLine(24), 0, bindingTimeout) && rig->panelRunning(),
             qPrintable(QStringLiteral("the panel did not bind its lines; it said: %1").arg(QString::fromLocal8Bit(rig->panelErrors()))));
}

void tst_EndToEndWindow::cleanupTestCase()
{
    QString why;
    QVERIFY2(PanelRig::release(rig, &why), qPrintable(why));
}

void tst_EndToEndWindow::lampsShowLines()
{
    const QString expected = lampsAsLinesRead();
    for (int widget : drivenHigh)
        QVERIFY(expected.contains(QStringLiteral("%1:red").arg(widget)));
    const PanelPicture picture = waitForPicture([&](const PanelPicture &p) { return lampsAsShown(p) == expected; });
    QCOMPARE(lampsAsShown(picture), expected);
    for (int i = 0; i < picture.lamps.size(); ++i) {
        const PanelPatch &lamp = picture.lamps.at(i);
        QVERIFY2(lamp.isRound(), qPrintable(QStringLiteral("lamp %1 is not round: %2 pixels in %3x%4")
                                                .arg(i + 1).arg(lamp.pixels).arg(lamp.bounds.width()).arg(lamp.bounds.height())));
    }
    // Sixteen of one size, the line number written on each. A number of
    // three digits reaches the lamp's edge, where it blends into the colour
    // by a pixel on each side, more on gray than on red.
    QStringList sizes;
    for (const PanelPatch &lamp : picture.lamps)
        sizes << QStringLiteral("%1x%2").arg(lamp.bounds.width()).arg(lamp.bounds.height());
    for (const PanelPatch &lamp : picture.lamps) {
        QVERIFY2(qAbs(lamp.bounds.width() - picture.lamps.first().bounds.width()) <= 2, qPrintable(sizes.join(QLatin1Char(' '))));
        QVERIFY2(qAbs(lamp.bounds.height() - picture.lamps.first().bounds.height()) <= 1, qPrintable(sizes.join(QLatin1Char(' '))));
    }
}

void tst_EndToEndWindow::buttonsShowLines()
{
    const PanelPicture picture = waitForPicture([](const PanelPicture &) { return true; });
    QVERIFY(picture.complete());
    for (int i = 0; i < 8; ++i) {
        const PanelPatch &button = picture.buttons.at(i);
        QCOMPARE(colourName(button.colour), "gray");
        QCOMPARE(rig->read(lineFile(17 + i, "value")), QByteArray("0"));
        // The same width for all, 40 px less the border.
        QCOMPARE(button.bounds.width(), picture.buttons.first().bounds.width());
    }
    // Each button carries a text of its own: its line number, where an
    // unbound one would read "PushButton" like all the others.
    for (int i = 0; i < 8; ++i) {
        const QImage &text = picture.buttons.at(i).text;
        int dark = 0;
        for (int y = 0; y < text.height(); ++y)
            for (int x = 0; x < text.width(); ++x)
                dark += qGray(text.pixel(x, y)) > 128;
        QVERIFY2(dark >= 10, qPrintable(QStringLiteral("button %1 shows no text").arg(17 + i)));
        for (int j = 0; j < i; ++j)
            QVERIFY2(text != picture.buttons.at(j).text,
                     qPrintable(QStringLiteral("buttons %1 and %2 show the same text").arg(17 + j).arg(17 + i)));
    }
    // Momentary and latching in two groups, with a gap between them.
    const int inGroup = picture.buttons.at(1).bounds.left() - picture.buttons.at(0).bounds.right();
    const int between = picture.buttons.at(4).bounds.left() - picture.buttons.at(3).bounds.right();
    QVERIFY2(between > 3 * inGroup, qPrintable(QStringLiteral("gap %1 px, %2 px within a group").arg(between).arg(inGroup)));
}

void tst_EndToEndWindow::outsideWriteRecolours_data()
{
    QTest::addColumn<int>("widget");
    QTest::addColumn<QByteArray>("value");

    QTest::newRow("lamp 5 lights") << 5 << QByteArray("1");
    QTest::newRow("lamp 7 goes out") << 7 << QByteArray("0");
    QTest::newRow("lamp 16 lights") << 16 << QByteArray("1\n");
}

void tst_EndToEndWindow::outsideWriteRecolours()
{
    QFETCH(int, widget);
    QFETCH(QByteArray, value);

    const QByteArray notice = "value changed broche  " + QByteArray::number(rig->chip().panelLine(widget)) + '\n';
    const int noticesBefore = rig->panelErrors().count(notice);
    const QString before = lampsAsLinesRead();
    QVERIFY(waitForPicture([&](const PanelPicture &p) { return lampsAsShown(p) == before; }).complete());
    QVERIFY2(lampsAsShown(lastPicture) == before, qPrintable(lampsAsShown(lastPicture)));

    QCOMPARE(rig->write(lineFile(widget, "value"), value), 0);
    const QString after = lampsAsLinesRead();
    QVERIFY(after != before);
    const PanelPicture picture = waitForPicture([&](const PanelPicture &p) { return lampsAsShown(p) == after; });
    QCOMPARE(lampsAsShown(picture), after);
    QVERIFY(picture.lamps.at(widget - 1).isRound());
    QTRY_VERIFY(rig->panelErrors().count(notice) > noticesBefore);
}

void tst_EndToEndWindow::momentaryClickPulses_data()
{
    QTest::addColumn<int>("widget");
    for (int widget = 17; widget <= 20; ++widget)
        QTest::addRow("button %d", widget) << widget;
}

void tst_EndToEndWindow::momentaryClickPulses()
{
    QFETCH(int, widget);
    const QString value = lineFile(widget, "value");

    double lag = journalLag();
    const int from = rig->journal().size();
    QVERIFY2(clickButton(widget), qPrintable(rig->error()));
    int high = -1, low = -1;
    QTRY_VERIFY_WITH_TIMEOUT((high = PanelRig::indexOf(rig->journal(), value, "1", from)) >= 0
                                 && (low = PanelRig::indexOf(rig->journal(), value, "0", high)) >= 0, 10000);
    const QList<BoardWrite> journal = rig->journal();
    const BoardWrite &raised = journal.at(high);
    const BoardWrite &lowered = journal.at(low);
    QCOMPARE(raised.answer, QByteArray("ok"));
    QCOMPARE(lowered.answer, QByteArray("ok"));
    // What the panel controls is its 100 ms timer, from its start just
    // before the write of 1; Qt's default (coarse) timer may fire up to 5 %
    // early. The journal stamps each write when the board (or the kernel's
    // store) takes it, late by the write's way there: a write of 1 that
    // took longer on its way than the write of 0 shortens the pulse seen by
    // as much. That lag is measured around the click, on writes of the
    // test's own; the stamps themselves are to the microsecond. Those
    // samples are not the click's own write, whose way varies with the
    // machine's load (the whole suite side by side): up to 2 ms more is
    // allowed for that (8 ms in the kernel rig). A halved or a missing
    // pulse is still far outside.
    lag = std::max(lag, journalLag());
    const double pulse = lowered.ms - raised.ms;
    const double shortest = 100.0 * 0.95 - lag - writeWayMs() - 0.002;
    QVERIFY2(pulse >= shortest && pulse <= 400,
             qPrintable(QStringLiteral("the pulse lasted %1 ms (at least %2 ms: the journal lags by up to %3 ms)")
                            .arg(pulse, 0, 'f', 3).arg(shortest, 0, 'f', 3).arg(lag, 0, 'f', 3)));
    // One pulse per click, and the line ends low with the button gray.
    int writes = 0;
    for (int i = from; i < journal.size(); ++i)
        writes += journal.at(i).file == value;
    QCOMPARE(writes, 2);
    QCOMPARE(rig->read(value), QByteArray("0"));
    const PanelPicture picture = waitForPicture([&](const PanelPicture &p) { return p.buttons.at(widget - 17).colour == PanelPatch::Gray; });
    QCOMPARE(colourName(picture.buttons.at(widget - 17).colour), "gray");
}

void tst_EndToEndWindow::toggleClickLatches_data()
{
    QTest::addColumn<int>("widget");
    for (int widget = 21; widget <= 24; ++widget)
        QTest::addRow("button %d", widget) << widget;
}

void tst_EndToEndWindow::toggleClickLatches()
{
    QFETCH(int, widget);
    const QString value = lineFile(widget, "value");
    const int index = widget - 17;

    int from = rig->journal().size();
    QVERIFY2(clickButton(widget), qPrintable(rig->error()));
    QTRY_VERIFY_WITH_TIMEOUT(PanelRig::indexOf(rig->journal(), value, "1", from) >= 0, 10000);
    PanelPicture picture = waitForPicture([&](const PanelPicture &p) { return p.buttons.at(index).colour == PanelPatch::Blue; });
    QCOMPARE(colourName(picture.buttons.at(index).colour), "blue");
    // Well past a momentary button's 100 ms pulse, the line is still high.
    QTest::qWait(400);
    QCOMPARE(PanelRig::indexOf(rig->journal(), value, "0", from), -1);
    QCOMPARE(rig->read(value), QByteArray("1"));

    from = rig->journal().size();
    QVERIFY2(clickButton(widget), qPrintable(rig->error()));
    QTRY_VERIFY_WITH_TIMEOUT(PanelRig::indexOf(rig->journal(), value, "0", from) >= 0, 10000);
    QCOMPARE(rig->read(value), QByteArray("0"));
    picture = waitForPicture([&](const PanelPicture &p) { return p.buttons.at(index).colour == PanelPatch::Gray; });
    QCOMPARE(colourName(picture.buttons.at(index).colour), "gray");
}

namespace {

// The writes to one line's files from `from` on, as "direction in", "value 1".
QStringList lineWrites(const QList<BoardWrite> &journal, int from, int line)
{
    const QString directory = QStringLiteral("gpio%1/").arg(line);
    QStringList result;
    for (int i = from; i < journal.size(); ++i) {
        if (journal.at(i).file.startsWith(directory))
            result << journal.at(i).file.mid(directory.size()) + QLatin1Char(' ')
                        + QString::fromLatin1(journal.at(i).text);
    }
    return result;
}

} // namespace

// The board drives a line low when out is written to its direction, as the
// kernel does; the guard makes the line an output at the button's level in
// one write, so that a latched-on line never reads low on the way.
void tst_EndToEndWindow::guardKeepsLatchedLevel()
{
    const int widget = 21;
    const int line = rig->chip().panelLine(widget);
    const QString value = lineFile(widget, "value");
    const QString direction = lineFile(widget, "direction");
    int from = rig->journal().size();
    QVERIFY2(clickButton(widget), qPrintable(rig->error()));
    QTRY_VERIFY_WITH_TIMEOUT(PanelRig::indexOf(rig->journal(), value, "1", from) >= 0, 10000);

    from = rig->journal().size();
    LevelSampler sampler({rig->file(value)}, "1");
    QCOMPARE(rig->write(direction, "in"), 0);
    const QStringList expected {QStringLiteral("direction in"), QStringLiteral("direction high")};
    QTRY_COMPARE_WITH_TIMEOUT(lineWrites(rig->journal(), from, line), expected, 10000);
    QTest::qWait(200);
    sampler.stop();
    QCOMPARE(lineWrites(rig->journal(), from, line), expected);
    // The input kept the level; the guard's pass never let it read low.
    QVERIFY2(sampler.samples() > 10, qPrintable(QString::number(sampler.samples())));
    QCOMPARE(sampler.wrong(), QStringList());
    QCOMPARE(rig->read(direction), QByteArray("out"));
    QCOMPARE(rig->read(value), QByteArray("1"));
    PanelPicture picture = waitForPicture([&](const PanelPicture &p) { return p.buttons.at(widget - 17).colour == PanelPatch::Blue; });
    QCOMPARE(colourName(picture.buttons.at(widget - 17).colour), "blue");

    // The next click turns the line off, as the button shows it would.
    from = rig->journal().size();
    QVERIFY2(clickButton(widget), qPrintable(rig->error()));
    QTRY_VERIFY_WITH_TIMEOUT(PanelRig::indexOf(rig->journal(), value, "0", from) >= 0, 10000);
    QCOMPARE(rig->read(value), QByteArray("0"));
}

// The same inside a momentary button's pulse: the line stays high until the
// pulse ends. The outside write has to land within the 100 ms; a machine too
// busy to manage that gets a few more tries.
void tst_EndToEndWindow::guardKeepsPulse()
{
    const int widget = 17;
    const int line = rig->chip().panelLine(widget);
    const QString value = lineFile(widget, "value");
    const QString direction = lineFile(widget, "direction");
    const QStringList inside {QStringLiteral("value 1"), QStringLiteral("direction in"), QStringLiteral("direction high"),
                              QStringLiteral("value 0")};
    QStringList seen;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const PanelPicture picture = waitForPicture([](const PanelPicture &) { return true; });
        QVERIFY(picture.complete());
        const QPoint where = picture.buttons.at(widget - 17).bounds.center();
        const int from = rig->journal().size();
        // xdotool lingers after the click for longer than the pulse lasts:
        // watch the journal while it runs.
        QProcess xdotool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(rig->displayEnvironment());
        xdotool.setProcessEnvironment(environment);
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(where.x()),
                                                  QString::number(where.y()), QStringLiteral("click"), QStringLiteral("1")});
        QVERIFY2(xdotool.waitForStarted(10000), "xdotool is not installed (Debian package xdotool)");
        const double clicked = monotonicMs();
        while (PanelRig::indexOf(rig->journal(), value, "1", from) < 0 && monotonicMs() - clicked < 10000)
            QTest::qSleep(1);
        QCOMPARE(rig->write(direction, "in"), 0);
        QVERIFY(xdotool.waitForFinished(10000));
        QCOMPARE(xdotool.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(lineWrites(rig->journal(), from, line).size() >= inside.size(), 10000);
        QTest::qWait(200);
        seen = lineWrites(rig->journal(), from, line);
        if (seen == inside)
            break;
        // Late: the pulse ended before the outside write, and the guard wrote
        // the low level the button showed by then.
        QCOMPARE(seen, (QStringList {QStringLiteral("value 1"), QStringLiteral("value 0"), QStringLiteral("direction in"),
                                     QStringLiteral("direction low")}));
        const QList<BoardWrite> journal = rig->journal();
        const int high = PanelRig::indexOf(journal, value, "1", from);
        const int outside = PanelRig::indexOf(journal, direction, "in", from);
        qWarning("attempt %d: the outside write came %.1f ms after the pulse began", attempt + 1,
                 journal.at(outside).ms - journal.at(high).ms);
    }
    QCOMPARE(seen, inside);
    QCOMPARE(rig->read(direction), QByteArray("out"));
    QCOMPARE(rig->read(value), QByteArray("0"));
}

PANELRIG_TEST_MAIN(tst_EndToEndWindow, testrig::NeedsBoard | testrig::NeedsDisplay)
#include "tst_endtoend_window.moc"
