// gpiopanel --record FILE on the emulated board: the recording of one run
// (outside writes, clicks, a guard pass, the water-tank example's level
// switch) read back by the tests' VCD reader and by sigrok-cli, and held
// against the board's journal of the same run. What ends a recording and
// what refuses one: tst_endtoend_recordfile.
//
// The board's chip starts at line 1, so that the panel binds its own lines
// 1 to 24 and the example its lines 16 and 21 (widget numbers are line
// numbers here).

#include "panelrig.h"
#include "preloadorder.h"
#include "vcdreader.h"

#include <QRegularExpression>
#include <QtTest>

#include <functional>

#include <signal.h>

namespace {

const int bindingTimeout = 40000;
// The recorder writes at least once a second; the reader polls.
const int flushTimeout = 1500;
// How far a change's time in the file may be from the journal's, for what
// the panel writes itself: the recorder stamps the write as it makes it, the
// journal when the board's server takes it, a trip that the whole suite side
// by side stretched to 4-5 ms at times. A stamp taken at the recorder's
// flush instead would be up to a second off.
const double agreementMs = 10.0;
// A lamp stamps another program's write when its notification has been
// read, so its time is the journal's plus the panel's wake-up, which a busy
// machine (the whole suite side by side, the sanitizers) stretches well
// beyond that trip. It is never earlier, and never past the line's next
// change. So does a button's guard, for the "in" another program writes to
// its direction.
const double notifiedReadMs = 25.0;
// How long a lamp's binding may take from its write-back to its first read.
const double bindingReadMs = 50.0;
const QList<int> lampLines {5, 7, 16};
const QList<int> buttonLines {17, 21, 22};

struct Edge
{
    double ms;
    char value;
};

// The transitions the journal's writes make on the signals of the lines
// watched, from 'x' on: a lamp's level is what was written to its value;
// a button's what was written to its value, and gpioN_dir follows its direction.
QMap<QString, QList<Edge>> journalEdges(const QList<BoardWrite> &journal, const QList<int> &lamps,
                                        const QList<int> &buttons)
{
    QMap<QString, QList<Edge>> edges;
    auto add = [&edges](const QString &signal, double ms, char value) {
        QList<Edge> &list = edges[signal];
        if (list.isEmpty() || list.last().value != value)
            list.append({ms, value});
    };
    static const QRegularExpression lineFile(QStringLiteral("^gpio(\\d+)/(value|direction)$"));
    for (const BoardWrite &write : journal) {
        const QRegularExpressionMatch match = lineFile.match(write.file);
        if (!match.hasMatch() || write.answer != "ok")
            continue;
        const int line = match.captured(1).toInt();
        const QByteArray text = write.text.trimmed();
        if (match.captured(2) == QLatin1String("value")) {
            const char level = text.toInt() != 0 ? '1' : '0';
            if (lamps.contains(line))
                add(QStringLiteral("lamp%1/gpio%1").arg(line), write.ms, level);
            if (buttons.contains(line))
                add(QStringLiteral("button%1/gpio%1").arg(line), write.ms, level);
        } else if (buttons.contains(line)) {
            add(QStringLiteral("button%1/gpio%1_dir").arg(line), write.ms, text == "in" ? '0' : '1');
            // "high" and "low" make an output at that level in one write.
            if (text == "high" || text == "low")
                add(QStringLiteral("button%1/gpio%1").arg(line), write.ms, text == "high" ? '1' : '0');
        }
    }
    return edges;
}

// The monotonic clock's milliseconds at the recording's time 0, from its
// header's comment; -1 if it has none.
double recordingZeroMs(const VcdFile &file)
{
    static const QRegularExpression zero(QStringLiteral("Time 0 is (\\d+\\.\\d+) s on the monotonic clock"));
    for (const QString &comment : file.comments) {
        const QRegularExpressionMatch match = zero.match(comment);
        if (match.hasMatch())
            return match.captured(1).toDouble() * 1000.0;
    }
    return -1;
}

// The recording's transitions of a signal in monotonic milliseconds,
// without the 'x' of the lines not bound yet.
QList<Edge> recordedEdges(const VcdFile &file, const QString &signal, double zeroMs)
{
    QList<Edge> edges;
    for (const VcdEdge &edge : file.edges(signal)) {
        if (edge.value != 'x')
            edges.append({zeroMs + edge.us / 1000.0, edge.value});
    }
    return edges;
}

QString describe(const QList<Edge> &edges)
{
    QStringList words;
    for (const Edge &edge : edges)
        words << QStringLiteral("%1@%2").arg(QLatin1Char(edge.value)).arg(edge.ms, 0, 'f', 3);
    return words.join(QLatin1Char(' '));
}

// Every transition of every signal in time order, as "lamp5/gpio5=1"; ties
// keep the order of the signals' lists.
// The buttons' signals alone: what the panel wrote.
QMap<QString, QList<Edge>> ownWrites(QMap<QString, QList<Edge>> edges)
{
    for (auto it = edges.begin(); it != edges.end();) {
        if (it.key().startsWith(QLatin1String("lamp")))
            it = edges.erase(it);
        else
            ++it;
    }
    return edges;
}

QStringList inOrder(const QMap<QString, QList<Edge>> &edges)
{
    QList<QPair<Edge, QString>> all;
    for (auto it = edges.cbegin(); it != edges.cend(); ++it) {
        for (const Edge &edge : it.value())
            all.append({edge, it.key() + QLatin1Char('=') + QLatin1Char(edge.value)});
    }
    std::stable_sort(all.begin(), all.end(), [](const QPair<Edge, QString> &a, const QPair<Edge, QString> &b) {
        return a.first.ms < b.first.ms;
    });
    QStringList result;
    for (const auto &entry : all)
        result << entry.second;
    return result;
}

} // namespace

class tst_EndToEndRecord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // One run, in order: each step checks its own part of the board.
    void outsideWritesAreFlushedWhileRunning();
    void momentaryClick();
    void latchingClicks();
    void guardPass();
    void levelSwitchOfTheExample();
    void endsWithTheSignal();
    void fileMatchesJournal();
    void sigrokReadsTheSame();


private:
    bool clickButton(int line);

    QScopedPointer<PanelRig> rig;
    QTemporaryDir dir;
    QString recording;
    QList<BoardWrite> journal;
};

bool tst_EndToEndRecord::clickButton(int line)
{
    PanelPicture picture;
    (void)QTest::qWaitFor([&] {
        picture = findPanel(rig->screenshot());
        return picture.complete();
    }, 15000);
    if (!picture.complete()) {
        qWarning("the panel is not all on the screen: %s", qPrintable(rig->error()));
        return false;
    }
    return rig->click(picture.buttons.at(line - 17).bounds.center());
}

void tst_EndToEndRecord::initTestCase()
{
    QVERIFY(dir.isValid());
    rig.reset(new PanelRig);
    QVERIFY2(rig->startChip(ChipBase::Fixed), qPrintable(rig->error()));
    QCOMPARE(rig->chip().base, 1);
    QVERIFY2(rig->startDisplay(), qPrintable(rig->error()));
    // --force overwrites what was there.
    recording = dir.filePath(QStringLiteral("run.vcd"));
    {
        QFile old(recording);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'o'));
    }
    QVERIFY2(rig->startPanel({QStringLiteral("--record"), recording, QStringLiteral("--force")}),
             qPrintable(rig->error()));
    QVERIFY2(rig->waitForBinding(rig->chip().panelLine(24), 0, bindingTimeout)
                 && rig->panelRunning(),
             qPrintable(QStringLiteral("the panel did not bind its lines; it said: %1")
                            .arg(QString::fromLocal8Bit(rig->panelErrors()))));
}

void tst_EndToEndRecord::cleanupTestCase()
{
    QString why;
    QVERIFY2(PanelRig::release(rig, &why), qPrintable(why));
}

// A file read while the panel runs is whole up to its last flush, and that
// comes within a second of a change.
void tst_EndToEndRecord::outsideWritesAreFlushedWhileRunning()
{
    for (const auto &step : {qMakePair(5, QByteArray("1")), qMakePair(7, QByteArray("1\n")),
                             qMakePair(5, QByteArray("0")), qMakePair(7, QByteArray("0"))}) {
        const int line = step.first;
        const char level = step.second.at(0);
        QCOMPARE(rig->write(QStringLiteral("gpio%1/value").arg(line), step.second), 0);
        const double written = monotonicMs();
        VcdFile file;
        QString error;
        bool seen = false;
        (void)QTest::qWaitFor([&] {
            if (!file.read(recording, &error))
                return false;
            const QList<Edge> edges = recordedEdges(file, QStringLiteral("lamp%1/gpio%1").arg(line), recordingZeroMs(file));
            seen = !edges.isEmpty() && edges.last().value == level && edges.last().ms >= written - agreementMs;
            return seen;
        }, flushTimeout);
        QVERIFY2(seen, qPrintable(QStringLiteral("line %1 = %2 is not in the file %3 ms after the write (%4)")
                                      .arg(line).arg(QLatin1Char(level)).arg(monotonicMs() - written)
                                      .arg(error.isEmpty() ? describe(recordedEdges(file, QStringLiteral("lamp%1/gpio%1").arg(line), recordingZeroMs(file))) : error)));
        QTest::qWait(150);
    }
}

void tst_EndToEndRecord::momentaryClick()
{
    const int from = rig->journal().size();
    QVERIFY2(clickButton(17), qPrintable(rig->error()));
    int high = -1;
    QTRY_VERIFY_WITH_TIMEOUT((high = PanelRig::indexOf(rig->journal(), QStringLiteral("gpio17/value"), "1", from)) >= 0
                                 && PanelRig::indexOf(rig->journal(), QStringLiteral("gpio17/value"), "0", high) >= 0, 10000);
    QTest::qWait(150);
}

void tst_EndToEndRecord::latchingClicks()
{
    for (const QByteArray &level : {QByteArray("1"), QByteArray("0")}) {
        const int from = rig->journal().size();
        QVERIFY2(clickButton(21), qPrintable(rig->error()));
        QTRY_VERIFY_WITH_TIMEOUT(PanelRig::indexOf(rig->journal(), QStringLiteral("gpio21/value"), level, from) >= 0, 10000);
        QTest::qWait(150);
    }
}

// Button 22 latched on, its line made an input from outside: the guard
// makes it an output again at the button's level.
void tst_EndToEndRecord::guardPass()
{
    int from = rig->journal().size();
    QVERIFY2(clickButton(22), qPrintable(rig->error()));
    QTRY_VERIFY_WITH_TIMEOUT(PanelRig::indexOf(rig->journal(), QStringLiteral("gpio22/value"), "1", from) >= 0, 10000);
    QTest::qWait(150);
    from = rig->journal().size();
    QCOMPARE(rig->write(QStringLiteral("gpio22/direction"), "in"), 0);
    QTRY_VERIFY_WITH_TIMEOUT(PanelRig::indexOf(rig->journal(), QStringLiteral("gpio22/direction"), QByteArray(), from + 1) >= 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig->read(QStringLiteral("gpio22/direction")), QByteArray("out"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig->read(QStringLiteral("gpio22/value")), QByteArray("1"), 10000);
    QTest::qWait(150);
}

// The example's level switch drives line 16, which lamp 16 shows: its
// binding pulse, then on and off as button 21 fills and drains the tank.
void tst_EndToEndRecord::levelSwitchOfTheExample()
{
    testrig::Process example;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString testbed = rig->mountPoint();
    testbed.chop(int(qstrlen("/sys/class/gpio")));
    environment.insert(QStringLiteral("UMOCKDEV_DIR"), testbed);
    environment.insert(QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(umockdevPreloadList(
        qgetenv("LD_PRELOAD").constData(), true).c_str()));
    // Off the panel's screen, where its window would cover the panel.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QString cannot;
    QVERIFY2(startProcess(example, QStringLiteral(WATERTANK_BINARY), QStringList(), environment, &cannot),
             qPrintable(cannot));
    auto says = [&](const QByteArray &line) { return bytesOf(example.output()).contains(line + '\n'); };
    QTRY_VERIFY_WITH_TIMEOUT(says("watertank: inlet on line 21, level switch on line 16"), 10000);
    // The binding's pulse is over.
    QTRY_COMPARE_WITH_TIMEOUT(rig->read(QStringLiteral("gpio16/value")), QByteArray("0"), 5000);
    QTest::qWait(300);

    QVERIFY2(clickButton(21), qPrintable(rig->error()));
    QTRY_VERIFY_WITH_TIMEOUT(says("watertank: level switch on"), 15000);
    QVERIFY2(clickButton(21), qPrintable(rig->error()));
    QTRY_VERIFY_WITH_TIMEOUT(says("watertank: level switch off"), 20000);
    QTest::qWait(300);
    QVERIFY(example.end(10000));
}

// SIGTERM ends the panel through its event loop, which writes the rest.
void tst_EndToEndRecord::endsWithTheSignal()
{
    QVERIFY2(rig->signalPanel(SIGTERM), qPrintable(rig->error()));
    QCOMPARE(rig->waitForPanelExit(10000), 0);
    journal = rig->journal();
}

void tst_EndToEndRecord::fileMatchesJournal()
{
    VcdFile file;
    QString error;
    QVERIFY2(file.read(recording, &error), qPrintable(error));
    QCOMPARE(file.unitUs, 1.0);
    const double zero = recordingZeroMs(file);
    QVERIFY2(zero > 0, "the header does not say when time 0 was");

    // Every line the panel binds, in binder order, and nothing else.
    QStringList declared;
    for (const VcdVariable &variable : file.variables)
        declared << variable.path();
    QStringList expectedDeclared;
    for (int line = 1; line <= 16; ++line)
        expectedDeclared << QStringLiteral("lamp%1/gpio%1").arg(line);
    for (int line = 17; line <= 24; ++line)
        expectedDeclared << QStringLiteral("button%1/gpio%1").arg(line) << QStringLiteral("button%1/gpio%1_dir").arg(line);
    QCOMPARE(declared, expectedDeclared);

    const QMap<QString, QList<Edge>> expected = journalEdges(journal, lampLines, buttonLines);
    QMap<QString, QList<Edge>> recorded;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        recorded.insert(it.key(), recordedEdges(file, it.key(), zero));
    QStringList disagreements;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QList<Edge> &want = it.value();
        const QList<Edge> &got = recorded.value(it.key());
        bool agree = want.size() == got.size();
        for (int i = 0; agree && i < want.size(); ++i) {
            // A lamp learns its line's level at the end of its binding, by
            // a read after the write-back the journal has: that first level
            // is not a change of the line, and comes as late as the read.
            const bool lamp = it.key().startsWith(QLatin1String("lamp"));
            // The panel never writes "in": a button's dir drop is another
            // program's write, which the guard learns of by a notification.
            const bool notified = lamp || (it.key().endsWith(QLatin1String("_dir")) && want.at(i).value == '0');
            const double late = got.at(i).ms - want.at(i).ms;
            double bound = agreementMs;
            if (notified)
                bound = lamp && i == 0 ? bindingReadMs : notifiedReadMs;
            if (notified && i + 1 < want.size())
                bound = qMin(bound, want.at(i + 1).ms - want.at(i).ms);
            agree = want.at(i).value == got.at(i).value && late >= -agreementMs && late <= bound;
        }
        if (!agree)
            disagreements << QStringLiteral("%1\n  journal:   %2\n  recording: %3").arg(it.key(), describe(want), describe(got));
    }
    QVERIFY2(disagreements.isEmpty(), qPrintable(disagreements.join(QLatin1Char('\n'))));
    // Across lines, in the order the panel made its writes. A lamp's read
    // may come after a write the panel made later (see notifiedReadMs):
    // each lamp's own order is checked above.
    QCOMPARE(inOrder(ownWrites(recorded)), inOrder(ownWrites(expected)));

    // What the run did is there: the pulse of 100 ms, the latch, the guard's
    // answer and the switch's pulse, on and off.
    const QList<Edge> pulse = recorded.value(QStringLiteral("button17/gpio17"));
    QCOMPARE(pulse.size(), 3);
    const double width = pulse.at(2).ms - pulse.at(1).ms;
    QVERIFY2(width >= 90 && width <= 400, qPrintable(QStringLiteral("the pulse lasted %1 ms").arg(width)));
    QCOMPARE(recorded.value(QStringLiteral("button22/gpio22_dir")).size(), 3);
    QCOMPARE(recorded.value(QStringLiteral("button21/gpio21")).size(), 5);
    QCOMPARE(recorded.value(QStringLiteral("lamp16/gpio16")).size(), 5);
    // The end is marked after the last change.
    QVERIFY(file.endTime > file.changes.last().time);
}

// sigrok-cli reads the file and writes it out again as a dump of its own:
// the same signals with the same changes, at the same microseconds ('x', a
// line not bound yet, is a 0 there).
void tst_EndToEndRecord::sigrokReadsTheSame()
{
    const QString sigrok = QStandardPaths::findExecutable(QStringLiteral("sigrok-cli"));
    QVERIFY2(!sigrok.isEmpty(), "sigrok-cli is not installed (Debian package sigrok-cli; script/bootstrap test installs it)");
    const QString again = dir.filePath(QStringLiteral("sigrok.vcd"));
    QProcess run;
    run.start(sigrok, {QStringLiteral("-I"), QStringLiteral("vcd"), QStringLiteral("-i"), recording,
                       QStringLiteral("-O"), QStringLiteral("vcd"), QStringLiteral("-o"), again});
    QVERIFY(run.waitForFinished(60000));
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, run.readAllStandardError().constData());

    VcdFile ours, theirs;
    QString error;
    QVERIFY2(ours.read(recording, &error), qPrintable(error));
    // sigrok-cli 0.7 puts the input's samplerate before the dump, on a line
    // of its own.
    QFile dump(again);
    QVERIFY(dump.open(QIODevice::ReadOnly));
    QByteArray text = dump.readAll();
    if (text.startsWith("META "))
        text.remove(0, text.indexOf('\n') + 1);
    QVERIFY2(theirs.parse(text, &error), qPrintable(QStringLiteral("sigrok's dump: %1").arg(error)));
    QCOMPARE(theirs.variables.size(), ours.variables.size());
    auto asSigrokSees = [](const VcdFile &file, int variable) {
        QList<VcdEdge> edges;
        for (const VcdChange &change : file.changes) {
            const char value = change.value == '1' ? '1' : '0';
            if (change.variable == variable && (edges.isEmpty() || edges.last().value != value))
                edges.append({double(change.time) * file.unitUs, value});
        }
        QStringList words;
        for (const VcdEdge &edge : edges)
            words << QStringLiteral("%1@%2").arg(QLatin1Char(edge.value)).arg(qRound64(edge.us));
        return words.join(QLatin1Char(' '));
    };
    for (int i = 0; i < ours.variables.size(); ++i) {
        QCOMPARE(theirs.variables.at(i).name, ours.variables.at(i).name);
        QCOMPARE(asSigrokSees(theirs, i), asSigrokSees(ours, i));
    }

    // sigrok-cli lists the channels by their names alone, without scopes:
    // each must be there once, or a viewer cannot tell them apart.
    QProcess show;
    show.start(sigrok, {QStringLiteral("-I"), QStringLiteral("vcd"), QStringLiteral("-i"), recording,
                        QStringLiteral("--show")});
    QVERIFY(show.waitForFinished(60000));
    QVERIFY2(show.exitStatus() == QProcess::NormalExit && show.exitCode() == 0,
             show.readAllStandardError().constData());
    QStringList channels;
    for (const QString &line : QString::fromUtf8(show.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("- ")) && line.endsWith(QLatin1String(": logic")))
            channels << line.mid(2, line.size() - 2 - 7);
    }
    QCOMPARE(channels.size(), ours.variables.size());
    QCOMPARE(QSet<QString>(channels.begin(), channels.end()).size(), channels.size());
}

PANELRIG_TEST_MAIN(tst_EndToEndRecord, testrig::NeedsBoard | testrig::NeedsDisplay)
#include "tst_endtoend_record.moc"
