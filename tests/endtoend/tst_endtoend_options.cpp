// gpiopanel's command line on a board whose chip starts at sysfs line 512,
// as on current kernels: which lines each command line binds, in order,
// and what a refused one says. The real program runs on the emulated board
// (one chip, gpiochip512, labelled gpio-mockup-A, 32 lines: 512 to 543),
// whose journal has every write; a refusal must leave it empty.

#include "panelrig.h"

#include <QtTest>

#include <signal.h>

namespace {

const int bindingTimeout = 20000;
const int refusalTimeout = 10000;

// What binding one line writes, as the board journals it (the export may
// be answered EBUSY by a line an earlier row left exported; the panel does
// not tell the difference, nor does this).
// Every line starts low on the board, and no row drives it: a lamp makes
// it an output at the 0 it reads and writes that back, a button starts low.
QStringList bindingOf(int line, bool lamp)
{
    const QString dir = QStringLiteral("gpio%1/").arg(line);
    return {QStringLiteral("export %1").arg(line), dir + (lamp ? QStringLiteral("direction low") : QStringLiteral("direction out")),
            dir + QStringLiteral("edge both"), dir + QStringLiteral("value 0")};
}

QStringList reportOf(int line, bool lamp)
{
    QStringList lines {QStringLiteral("GPIO: write failed to write file /sys/class/gpio/gpio%1/edge: "
                                      "Input/output error").arg(line)};
    if (lamp)
        lines << QStringLiteral("value changed broche  %1").arg(line);
    return lines;
}

} // namespace

class tst_EndToEndOptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void commandLine_data();
    void commandLine();
    void helpAndVersion_data();
    void helpAndVersion();
    void withoutDisplay_data();
    void withoutDisplay();
    void endsOnSignal_data();
    void endsOnSignal();

private:
    QStringList panelReport();

    QScopedPointer<PanelRig> rig;
};

// One board for every row: each row looks only at what its own panel wrote.
void tst_EndToEndOptions::initTestCase()
{
    rig.reset(new PanelRig);
    QVERIFY2(rig->startBoard({QStringLiteral("--base"), QStringLiteral("512"), QStringLiteral("--lines"),
                              QStringLiteral("32"), QStringLiteral("--label"), QStringLiteral("gpio-mockup-A")}),
             qPrintable(rig->error()));
    QCOMPARE(rig->read(QStringLiteral("gpiochip512/label")), QByteArray("gpio-mockup-A"));
    QCOMPARE(rig->read(QStringLiteral("gpiochip512/base")), QByteArray("512"));
    QCOMPARE(rig->read(QStringLiteral("gpiochip512/ngpio")), QByteArray("32"));
    QVERIFY2(rig->startDisplay(), qPrintable(rig->error()));
}

void tst_EndToEndOptions::cleanupTestCase()
{
    QString why;
    QVERIFY2(PanelRig::release(rig, &why), qPrintable(why));
}

QStringList tst_EndToEndOptions::panelReport()
{
    return QString::fromLocal8Bit(rig->panelErrors()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void tst_EndToEndOptions::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<int>>("bound");    // in binder order: lamps, then buttons
    QTest::addColumn<bool>("firstOnly");      // a list of 24: only its start is waited for
    QTest::addColumn<QString>("refusal");     // the one line of a refused command line

    QTest::newRow("sysfs numbers") << QStringList {"--lines", "513,530-531"} << QList<int> {513, 530, 531}
                                   << false << QString();
    QTest::newRow("chip by label") << QStringList {"--chip", "gpio-mockup-A", "--lines", "0,31"}
                                   << QList<int> {512, 543} << false << QString();
    QTest::newRow("chip by name") << QStringList {"--chip=gpiochip512", "--lines=5-6"} << QList<int> {517, 518}
                                  << false << QString();
    QTest::newRow("chip alone: offsets 1 to 24") << QStringList {"--chip", "gpio-mockup-A"}
                                                 << QList<int> {513, 514} << true << QString();
    QTest::newRow("Qt's own options") << QStringList {"-platform", "xcb", "-geometry", "700x413+0+0", "--lines", "520"}
                                      << QList<int> {520} << false << QString();
    QTest::newRow("Qt's options with values and flags, between the panel's")
        << QStringList {"-style=fusion", "--chip", "gpiochip512", "--platform", "xcb", "-reverse", "-lines", "8",
                        "-qwindowtitle", "--lines"}
        << QList<int> {520} << false << QString();

    const QString seeHelp = QStringLiteral(" (gpiopanel --help lists the options)");
    QTest::newRow("malformed list") << QStringList {"--lines", "513-x"} << QList<int>() << false
        << "gpiopanel: --lines: \"513-x\" is neither a line number nor a range (write numbers and ranges such as 2-17,530)";
    QTest::newRow("negative") << QStringList {"--lines=-3"} << QList<int>() << false
        << "gpiopanel: --lines: \"-3\" is negative; line numbers start at 0";
    QTest::newRow("beyond 32 bits") << QStringList {"--lines", "4294967809"} << QList<int>() << false
        << "gpiopanel: --lines: 4294967809 is out of range (line numbers go up to 2147483647)";
    QTest::newRow("too many lines") << QStringList {"--lines", "512-536"} << QList<int>() << false
        << "gpiopanel: --lines: \"512-536\" names more than 24 lines; the panel has 24 widgets (16 lamps, then 8 buttons)";
    QTest::newRow("unknown chip") << QStringList {"--chip", "gpio-mockup-B"} << QList<int>() << false
        << "gpiopanel: --chip: no GPIO chip is named or labelled \"gpio-mockup-B\" in /sys/class/gpio/";
    QTest::newRow("offset at ngpio, chip by label") << QStringList {"--chip", "gpio-mockup-A", "--lines", "32"}
        << QList<int>() << false
        << "gpiopanel: --lines: offset 32 is past the end of gpiochip512 (\"gpio-mockup-A\", 32 lines: offsets 0 to 31)";
    QTest::newRow("offsets running past, chip by name") << QStringList {"--chip", "gpiochip512", "--lines", "1,24-40"}
        << QList<int>() << false
        << "gpiopanel: --lines: offset 32 is past the end of gpiochip512 (\"gpio-mockup-A\", 32 lines: offsets 0 to 31)";
    QTest::newRow("unknown option") << QStringList {"--line", "513"} << QList<int>() << false
        << "gpiopanel: Unknown option 'line'." + seeHelp;
    QTest::newRow("missing list") << QStringList {"--lines"} << QList<int>() << false
        << "gpiopanel: Missing value after '--lines'." + seeHelp;
    QTest::newRow("stray argument") << QStringList {"513"} << QList<int>() << false
        << "gpiopanel: unexpected argument \"513\"" + seeHelp;
    QTest::newRow("a line twice") << QStringList {"--lines", "513,513"} << QList<int>() << false
        << "gpiopanel: --lines: 513 is given twice in \"513,513\"; each line can be bound to one widget only";
    QTest::newRow("an offset again, after a range") << QStringList {"--chip", "gpio-mockup-A", "--lines", "1-16,5"}
        << QList<int>() << false
        << "gpiopanel: --lines: 5 is given twice in \"1-16,5\"; each line can be bound to one widget only";
    QTest::newRow("a chip name with a newline") << QStringList {"--chip", "gpio-mockup-A\nrm -rf"}
        << QList<int>() << false
        << "gpiopanel: --chip: no GPIO chip is named or labelled \"gpio-mockup-A\\nrm -rf\" in /sys/class/gpio/";
    QTest::newRow("two lists") << QStringList {"--lines", "513", "--lines", "514"} << QList<int>() << false
        << "gpiopanel: --lines is given more than once";
}

void tst_EndToEndOptions::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<int>, bound);
    QFETCH(bool, firstOnly);
    QFETCH(QString, refusal);

    const int from = rig->journal().size();
    QVERIFY2(rig->startPanel(arguments), qPrintable(rig->error()));

    if (!refusal.isEmpty()) {
        // Refused at once, with one line, before anything is written.
        QCOMPARE(rig->waitForPanelExit(refusalTimeout), 2);
        QCOMPARE(panelReport(), QStringList {refusal});
        QCOMPARE(rig->writesSince(from), QStringList());
        return;
    }

    // Bound in order, one line a step, and nothing else: after the last
    // listed line the remaining steps tick by without a write.
    QVERIFY2(rig->waitForBinding(bound.last(), from, bindingTimeout),
             qPrintable(QStringLiteral("line %1 was not bound; the panel said: %2")
                            .arg(bound.last()).arg(QString::fromLocal8Bit(rig->panelErrors()))));
    QVERIFY2(rig->panelRunning(), qPrintable(QString::fromLocal8Bit(rig->panelErrors())));
    QStringList expected;
    QStringList report;
    for (int k = 0; k < bound.size(); ++k) {
        expected << bindingOf(bound.at(k), k < 16);
        report << reportOf(bound.at(k), k < 16);
    }
    if (firstOnly) {
        // The last lamp's debug line follows its write-back's notification,
        // a moment after the write: on a busy machine, after the journal.
        (void)QTest::qWaitFor([&] { return panelReport().size() >= report.size(); }, 2000);
    } else {
        QTest::qWait(24 * 20 + 300);
    }
    rig->stopPanel();

    QStringList writes = rig->writesSince(from);
    QStringList said = panelReport();
    if (firstOnly) {
        // The binder goes on with the next offset: only a start is checked.
        QVERIFY2(writes.size() >= expected.size(), qPrintable(writes.join(QStringLiteral("; "))));
        writes = writes.mid(0, expected.size());
        said = said.mid(0, report.size());
    }
    QCOMPARE(writes, expected);
    QCOMPARE(said, report);
}

void tst_EndToEndOptions::helpAndVersion_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("start");   // of the answer on standard output

    QTest::newRow("--help") << "--help" << "Usage: gpiopanel [options]\n";
    QTest::newRow("-h among Qt's options") << "-h" << "Usage: gpiopanel [options]\n";
    QTest::newRow("--version") << "--version" << QStringLiteral("gpiopanel " GPIOPANEL_VERSION "\n");
}

void tst_EndToEndOptions::helpAndVersion()
{
    QFETCH(QString, option);
    QFETCH(QString, start);

    const int from = rig->journal().size();
    QVERIFY2(rig->startPanel({QStringLiteral("-platform"), QStringLiteral("xcb"), option}),
             qPrintable(rig->error()));
    QCOMPARE(rig->waitForPanelExit(refusalTimeout), 0);
    const QString output = QString::fromLocal8Bit(rig->panelOutput());
    QVERIFY2(output.startsWith(start), qPrintable(output));
    if (option != QLatin1String("--version")) {
        for (const char *name : {"--lines <LIST>", "--chip <NAME>", "--version"})
            QVERIFY2(output.contains(QLatin1String(name)), name);
    }
    QCOMPARE(panelReport(), QStringList());
    QCOMPARE(rig->writesSince(from), QStringList());
}

// Over ssh on a board, with no display: the command line is answered, or
// refused with its one line, before the toolkit would need one. Qt's own
// options are still told apart from the program's.
void tst_EndToEndOptions::withoutDisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output");   // its start, on standard output
    QTest::addColumn<QString>("refusal");

    const QString panel = QStringLiteral(GPIOPANEL_BINARY);
#ifdef WATERTANK_BINARY
    const QString example = QStringLiteral(WATERTANK_BINARY);
#endif
    const QString seeHelp = QStringLiteral(" (gpiopanel --help lists the options)");
    QTest::newRow("range backwards") << panel << QStringList {"--lines", "5-1"} << 2 << QString()
                                     << "gpiopanel: --lines: the range 5-1 runs backwards";
    QTest::newRow("unknown chip") << panel << QStringList {"-platform", "xcb", "--chip", "nosuch"} << 2 << QString()
        << "gpiopanel: --chip: no GPIO chip is named or labelled \"nosuch\" in /sys/class/gpio/";
    QTest::newRow("unknown option") << panel << QStringList {"--bogus"} << 2 << QString()
                                    << "gpiopanel: Unknown option 'bogus'." + seeHelp;
    QTest::newRow("lines twice") << panel << QStringList {"--lines", "1-16,1-8"} << 2 << QString()
        << "gpiopanel: --lines: 1 is given twice in \"1-16,1-8\"; each line can be bound to one widget only";
    QTest::newRow("--json alone") << panel << QStringList {"--json"} << 2 << QString()
        << "gpiopanel: --json goes with --list-chips" + seeHelp;
    // No chip names its lines here: a word is no line, as it always was.
    QTest::newRow("a name where no chip names its lines") << panel << QStringList {"--lines", "GPIO17"} << 2
        << QString() << "gpiopanel: --lines: \"GPIO17\" is neither a line number nor a range (write numbers and "
                        "ranges such as 2-17,530)";
    QTest::newRow("help") << panel << QStringList {"-geometry", "10x10", "--help"} << 0
                          << "Usage: gpiopanel [options]\n" << QString();
#ifdef WATERTANK_BINARY
    QTest::newRow("example, help") << example << QStringList {"--help"} << 0
                                   << "Usage: gpiopanel-watertank [options]\n" << QString();
    QTest::newRow("example, version") << example << QStringList {"-platform", "xcb", "-v"} << 0
                                      << QStringLiteral("gpiopanel-watertank " GPIOPANEL_VERSION "\n") << QString();
    QTest::newRow("example, unknown option") << example << QStringList {"--lines", "5"} << 2 << QString()
        << "gpiopanel-watertank: Unknown option 'lines'. (gpiopanel-watertank --help lists the options)";
    QTest::newRow("example, stray argument") << example << QStringList {"16"} << 2 << QString()
        << "gpiopanel-watertank: unexpected argument \"16\" (gpiopanel-watertank --help lists the options)";
#endif
}

void tst_EndToEndOptions::withoutDisplay()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, output);
    QFETCH(QString, refusal);

    const int from = rig->journal().size();
    QVERIFY2(rig->startPanel(arguments, PanelRig::Display::None, program), qPrintable(rig->error()));
    QCOMPARE(rig->waitForPanelExit(refusalTimeout), status);
    const QString said = QString::fromLocal8Bit(rig->panelOutput());
    QVERIFY2(said.startsWith(output), qPrintable(said));
    QCOMPARE(panelReport(), refusal.isEmpty() ? QStringList() : QStringList {refusal});
    QCOMPARE(rig->writesSince(from), QStringList());
}

// SIGTERM (a desktop logout) and SIGINT (Ctrl-C in its terminal) end the
// panel as closing its window does: status 0, nothing more said, and
// nothing written on the way out (the lines stay as they are).
void tst_EndToEndOptions::endsOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void tst_EndToEndOptions::endsOnSignal()
{
    QFETCH(int, signal);

    const int from = rig->journal().size();
    QVERIFY2(rig->startPanel({QStringLiteral("--lines"), QStringLiteral("513")}), qPrintable(rig->error()));
    QVERIFY2(QTest::qWaitFor([&] {
        return PanelRig::indexOf(rig->journal(), QStringLiteral("gpio513/value"), QByteArray(), from) >= 0;
    }, bindingTimeout), qPrintable(QString::fromLocal8Bit(rig->panelErrors())));
    QTest::qWait(100);
    const int bound = rig->journal().size();
    QVERIFY2(rig->signalPanel(signal), qPrintable(rig->error()));
    QCOMPARE(rig->waitForPanelExit(refusalTimeout), 0);
    QCOMPARE(panelReport(), reportOf(513, true));
    QCOMPARE(rig->writesSince(bound), QStringList());
}

PANELRIG_TEST_MAIN(tst_EndToEndOptions, testrig::NeedsBoard | testrig::NeedsDisplay)
#include "tst_endtoend_options.moc"
