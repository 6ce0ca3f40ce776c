// gpiopanel's configuration files and --list-chips, as a user meets them,
// on the emulated board with its chip at 512 (gpiochip512, gpio-mockup-A,
// 32 lines): which of the system file, the user's file, --config and the
// command line chooses the lines; what a bad one says (one line, exit 2,
// nothing written), a pipe or a device among them, never waited on; the hint of a panel left to lines 1-24; and the list
// of the chips, on one board and on two, with a label's control bytes
// escaped, and on the kernel rig's real kernels (links into /sys/devices, and the per-chip entries of 7.3).
//
// The panel is the tests' build, which reads its system file and the
// user's where the rig says (PanelRig::systemConfig, userConfig).

#include "panelrig.h"
#include "preloadorder.h"

#include <QtTest>

#include <sys/stat.h>

namespace {

const int bindingTimeout = 20000;
const int refusalTimeout = 10000;

void writeFile(const QString &path, const QString &text)
{
    QFile::remove(path);
    if (text.isNull())
        return;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    // As an administrator's umask leaves it, whatever this test's is: the
    // panel refuses a system file that others than its owner can write.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                | QFileDevice::ReadOther));
}

// gpiopanel --list-chips on the sysfs of a testbed, with no display at all.
struct Listing
{
    int status = -1;
    QStringList output;
    QString errors;
};

// An empty testbed: the real /sys, in the kernel rig's machine only.
Listing runWithoutDisplay(const QString &testbed, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!testbed.isEmpty()) {
        environment.insert(QStringLiteral("UMOCKDEV_DIR"), testbed);
        environment.insert(QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(umockdevPreloadList(
            qgetenv("LD_PRELOAD").constData(), true).c_str()));
    }
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    QProcess panel;
    panel.setProcessEnvironment(environment);
    panel.start(QStringLiteral(GPIOPANEL_BINARY), arguments);
    Listing listing;
    if (!panel.waitForFinished(refusalTimeout) || panel.exitStatus() != QProcess::NormalExit)
        return listing;
    listing.status = panel.exitCode();
    listing.output = QString::fromLocal8Bit(panel.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    listing.errors = QString::fromLocal8Bit(panel.readAllStandardError());
    return listing;
}

Listing listChips(const QString &testbed)
{
    return runWithoutDisplay(testbed, {QStringLiteral("--list-chips")});
}

// The lines of a listing's "exported: 513,515-517" (none: empty).
QSet<int> exportedOf(const QString &line)
{
    QSet<int> lines;
    const int at = line.indexOf(QStringLiteral("exported: "));
    for (const QString &item : line.mid(at + 10).split(QLatin1Char(','))) {
        const QStringList ends = item.split(QLatin1Char('-'));
        for (int number = ends.first().toInt(); ends.last() != QLatin1String("none") && number <= ends.last().toInt(); ++number)
            lines << number;
    }
    return lines;
}

} // namespace

class tst_EndToEndConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void choice_data();
    void choice();
    void processSubstitutionRefused();
    void listChips();
    void listChipsOfTwoBoards();
    void listChipsEscapesLabels();
    void refusalWithoutSysfsIsOneLine();
    void listChipsOnEachInterface_data();
    void listChipsOnEachInterface();
    void noHintWhereLines1To24Are();
    void listChipsOfTheKernel();

private:
    QScopedPointer<PanelRig> rig;
};

void tst_EndToEndConfig::init()
{
    if (!rig && qstrcmp(QTest::currentTestFunction(), "listChipsOfTheKernel") != 0)
        QSKIP("the configuration is the panel's own: the board's run says all there is");
}

void tst_EndToEndConfig::initTestCase()
{
    if (PanelRig::backend() == PanelRig::Kernel)
        return;
    rig.reset(new PanelRig);
    QVERIFY2(rig->startBoard({QStringLiteral("--base"), QStringLiteral("512"), QStringLiteral("--lines"),
                              QStringLiteral("32"), QStringLiteral("--label"), QStringLiteral("gpio-mockup-A")}),
             qPrintable(rig->error()));
    QVERIFY2(rig->startDisplay(), qPrintable(rig->error()));
}

void tst_EndToEndConfig::cleanupTestCase()
{
    QString why;
    QVERIFY2(PanelRig::release(rig, &why), qPrintable(why));
}

void tst_EndToEndConfig::choice_data()
{
    QTest::addColumn<QString>("system");       // null: no file
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("given");        // the file of --config %given
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("firstLine");        // the first line bound; -1: refused
    QTest::addColumn<QString>("said");         // the first line on standard error

    const QString systemChoice = QStringLiteral("chip=gpio-mockup-A\nlines=5-6\n");
    const QString userChoice = QStringLiteral("lines=520\n");
    const QString hint = QStringLiteral("gpiopanel: no GPIO chip here has lines 1-24 (gpiochip512 "
                                        "\"gpio-mockup-A\": 512-543); choose one with --chip or in gpiopanel.conf");
    const QString lamp = QStringLiteral("GPIO: write failed to write file /sys/class/gpio/gpio%1/edge: "
                                        "Input/output error");
    const QStringList none;

    QTest::newRow("system file") << systemChoice << QString() << QString() << none << 517 << lamp.arg(517);
    QTest::newRow("user's over system's") << systemChoice << userChoice << QString() << none << 520 << lamp.arg(520);
    QTest::newRow("command line over both") << systemChoice << userChoice << QString()
                                            << QStringList {"--chip", "gpiochip512", "--lines", "30"} << 542
                                            << lamp.arg(542);
    QTest::newRow("--config over both") << systemChoice << userChoice << "chip=gpiochip512\nlines=1\n"
                                        << QStringList {"--config", "%given"} << 513 << lamp.arg(513);
    // Lines 1 to 24, as without any file, and on this board the hint.
    QTest::newRow("--no-config") << systemChoice << userChoice << QString() << QStringList {"--no-config"} << 1
                                 << hint;
    QTest::newRow("no file, no option: the hint") << QString() << QString() << QString() << none << 1 << hint;
    QTest::newRow("a file choosing nothing: the hint") << "; chip=gpio-mockup-A\n" << QString() << QString()
                                                       << none << 1 << hint;

    QTest::newRow("system: bad value") << "chip=gpio-mockup-A\nlines=5-x\n" << QString() << QString() << none << -1
        << "gpiopanel: %system: lines: \"5-x\" is neither a line number nor a range (write numbers and ranges "
           "such as 2-17,530)";
    QTest::newRow("user: bad value") << systemChoice << "lines=40\nchip=gpio-mockup-A\n" << QString() << none << -1
        << "gpiopanel: %user: lines: offset 40 is past the end of gpiochip512 (\"gpio-mockup-A\", 32 lines: "
           "offsets 0 to 31)";
    QTest::newRow("--config: bad value") << QString() << QString() << "chip=gpio-mockup-B\n"
        << QStringList {"--config=%given"} << -1
        << "gpiopanel: %given: chip: no GPIO chip is named or labelled \"gpio-mockup-B\" in /sys/class/gpio/";
    QTest::newRow("command line: bad value, good files") << systemChoice << userChoice << QString()
        << QStringList {"--lines", "5-"} << -1
        << "gpiopanel: --lines: \"5-\" is neither a line number nor a range (write numbers and ranges such as "
           "2-17,530)";
    // A broken file is refused even where the command line chooses.
    QTest::newRow("bad file under a good command line") << "lines: 5\n" << QString() << QString()
        << QStringList {"--lines", "520"} << -1
        << "gpiopanel: %system: line 1, \"lines: 5\", is not of the form key=value (chip=NAME, lines=LIST)";
    QTest::newRow("--config: missing") << systemChoice << QString() << QString()
        << QStringList {"--config", "%given"} << -1 << "gpiopanel: %given: cannot be read: No such file or directory";
    // The board's export file cannot be opened for reading, by root
    // either, as on sysfs.
    QTest::newRow("--config: unreadable") << QString() << QString() << QString()
        << QStringList {"--config", "%board/export"} << -1 << "gpiopanel: %board/export: cannot be read: "
                                                             "Permission denied";
    // Refused at once, before an open that would wait for a writer.
    QTest::newRow("--config: a FIFO") << QString() << QString() << QString()
        << QStringList {"--config", "%fifo"} << -1
        << "gpiopanel: %fifo: cannot be read: it is a pipe, not a regular file (write the choice into a file)";
    QTest::newRow("--config: /dev/zero") << QString() << QString() << QString()
        << QStringList {"--config", "/dev/zero"} << -1
        << "gpiopanel: /dev/zero: cannot be read: it is a device, not a regular file";
    QTest::newRow("user: a FIFO") << QString() << "%fifo" << QString() << none << -1
        << "gpiopanel: %user: cannot be read: it is a pipe, not a regular file (write the choice into a file)";
    // A refusal quotes the start of what it refuses, not megabytes of it.
    QTest::newRow("user: a 10 MB value") << QString() << "lines=1" + QString(10 * 1024 * 1024, QLatin1Char('x'))
        << QString() << none << -1
        << "gpiopanel: %user: lines: \"1" + QString(159, QLatin1Char('x')) + "...\" is neither a line number nor a "
           "range (write numbers and ranges such as 2-17,530)";
    QTest::newRow("--config with --no-config") << QString() << QString() << systemChoice
        << QStringList {"--config", "%given", "--no-config"} << -1
        << "gpiopanel: --config and --no-config exclude each other";
}

void tst_EndToEndConfig::choice()
{
    QFETCH(QString, system);
    QFETCH(QString, user);
    QFETCH(QString, given);
    QFETCH(QStringList, arguments);
    QFETCH(int, firstLine);
    QFETCH(QString, said);

    const QString givenFile = QFileInfo(rig->userConfig()).path() + QStringLiteral("/given.conf");
    writeFile(rig->systemConfig(), system);
    writeFile(rig->userConfig(), user);
    writeFile(givenFile, given);
    const QString fifo = QFileInfo(rig->userConfig()).path() + QStringLiteral("/fifo.conf");
    QFile::remove(fifo);
    QDir().mkpath(QFileInfo(fifo).path());
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0644) == 0);
    if (user == QLatin1String("%fifo")) {
        QFile::remove(rig->userConfig());
        QVERIFY(QFile::rename(fifo, rig->userConfig()));
    }
    said.replace("%system", rig->systemConfig()).replace("%user", rig->userConfig())
        .replace("%given", givenFile).replace("%board", rig->mountPoint()).replace("%fifo", fifo);
    for (QString &argument : arguments)
        argument.replace("%given", givenFile).replace("%board", rig->mountPoint()).replace("%fifo", fifo);

    const int from = rig->journal().size();
    QVERIFY2(rig->startPanel(arguments), qPrintable(rig->error()));
    if (firstLine < 0) {
        QCOMPARE(rig->waitForPanelExit(refusalTimeout), 2);
        QCOMPARE(QString::fromLocal8Bit(rig->panelErrors()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 QStringList {said});
        QCOMPARE(rig->writesSince(from), QStringList());
        return;
    }
    // The first binding, and what the panel said first.
    QVERIFY2(QTest::qWaitFor([&] {
        return PanelRig::indexOf(rig->journal(), QStringLiteral("export"), QByteArray(), from) >= 0
            || !rig->panelRunning();
    }, bindingTimeout), "nothing was exported");
    QVERIFY(QTest::qWaitFor([&] { return !rig->panelErrors().isEmpty(); }, bindingTimeout));
    rig->stopPanel();
    const QStringList writes = rig->writesSince(from);
    QVERIFY(!writes.isEmpty());
    QCOMPARE(writes.first(), QStringLiteral("export %1").arg(firstLine));
    QCOMPARE(QString::fromLocal8Bit(rig->panelErrors()).split(QLatin1Char('\n')).first(), said);
}

// --config <(printf ...): a pipe, read empty by a second read once; now
// refused at once, with nothing bound.
void tst_EndToEndConfig::processSubstitutionRefused()
{
    rig->setPanelWrapper({QStringLiteral("bash"), QStringLiteral("-c"),
                          QStringLiteral("exec \"$0\" \"$@\" --config <(printf 'lines=9-11\\n')")});
    auto noWrapper = qScopeGuard([this] { rig->setPanelWrapper({}); });
    const int from = rig->journal().size();
    QVERIFY2(rig->startPanel(), qPrintable(rig->error()));
    QCOMPARE(rig->waitForPanelExit(refusalTimeout), 2);
    const QStringList said = QString::fromLocal8Bit(rig->panelErrors()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(said.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^gpiopanel: /dev/fd/[0-9]+: cannot be read: it is a pipe, not a "
                                               "regular file \\(write the choice into a file\\)$"))
                 .match(said.first()).hasMatch(), qPrintable(said.first()));
    QCOMPARE(rig->writesSince(from), QStringList());
}

void tst_EndToEndConfig::listChips()
{
    QCOMPARE(rig->write(QStringLiteral("export"), "515"), 0);
    QCOMPARE(rig->write(QStringLiteral("export"), "516"), 0);
    const Listing listing = ::listChips(QFileInfo(QFileInfo(QFileInfo(rig->mountPoint()).path()).path()).path());
    QCOMPARE(listing.errors, QString());
    QCOMPARE(listing.status, 0);
    // Lines the rows above bound stay exported too.
    QCOMPARE(listing.output.size(), 1);
    QVERIFY2(listing.output.first().startsWith(
                 QStringLiteral("gpiochip512 \"gpio-mockup-A\": base 512, 32 lines (512-543), exported: ")),
             qPrintable(listing.output.first()));
    QVERIFY2(exportedOf(listing.output.first()).contains({515, 516}), qPrintable(listing.output.first()));
}

// Two boards, as two chips: the class directory holds both boards' entries,
// as sysfs holds each chip's (links, here to the boards' own).
void tst_EndToEndConfig::listChipsOfTwoBoards()
{
    PanelRig fixed;
    QVERIFY2(fixed.startChip(ChipBase::Fixed), qPrintable(fixed.error()));
    QCOMPARE(fixed.write(QStringLiteral("export"), "3"), 0);
    QCOMPARE(fixed.write(QStringLiteral("export"), "24"), 0);
    QCOMPARE(rig->write(QStringLiteral("export"), "540"), 0);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString classDir = dir.path() + QStringLiteral("/sys/class/gpio");
    QVERIFY(QDir().mkpath(classDir));
    for (const PanelRig *board : {static_cast<const PanelRig *>(rig.data()), static_cast<const PanelRig *>(&fixed)}) {
        const QStringList entries = QDir(board->mountPoint()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            if (entry != QLatin1String("export") && entry != QLatin1String("unexport"))
                QVERIFY(QFile::link(board->mountPoint() + QLatin1Char('/') + entry, classDir + QLatin1Char('/') + entry));
        }
    }
    const Listing listing = ::listChips(dir.path());
    QCOMPARE(listing.errors, QString());
    QCOMPARE(listing.status, 0);
    QCOMPARE(listing.output.size(), 2);
    QCOMPARE(listing.output.at(0),
             QStringLiteral("gpiochip1 \"gpio-mockup-B\": base 1, 32 lines (1-32), exported: 3,24"));
    QVERIFY2(listing.output.at(1).startsWith(
                 QStringLiteral("gpiochip512 \"gpio-mockup-A\": base 512, 32 lines (512-543), exported: ")),
             qPrintable(listing.output.at(1)));
    QVERIFY2(exportedOf(listing.output.at(1)).contains(540), qPrintable(listing.output.at(1)));
    QVERIFY2(fixed.stop(), qPrintable(fixed.error()));
}

// A label is a driver's or a device tree's text: its control bytes (an
// escape sequence that retitles or clears the terminal) are written out, as
// the refusals write them.
void tst_EndToEndConfig::listChipsEscapesLabels()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString chip = dir.path() + QStringLiteral("/sys/class/gpio/gpiochip7");
    QVERIFY(QDir().mkpath(chip));
    writeFile(chip + QStringLiteral("/base"), QStringLiteral("7\n"));
    writeFile(chip + QStringLiteral("/ngpio"), QStringLiteral("8\n"));
    writeFile(chip + QStringLiteral("/label"), QStringLiteral("evil\x1b]2;owned\x07\x1b[2J\n"));
    const Listing listing = ::listChips(dir.path());
    QCOMPARE(listing.status, 0);
    QCOMPARE(listing.output.size(), 1);
    QVERIFY2(listing.output.first().startsWith(QStringLiteral("gpiochip7 \"evil\\x1b]2;owned\\x07\\x1b[2J\": base 7")),
             qPrintable(listing.output.first()));
}

// A kernel without the sysfs interface has the panel add a line about it;
// a refusal of the command line comes alone all the same.
void tst_EndToEndConfig::refusalWithoutSysfsIsOneLine()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("sys"))));
    const Listing run = runWithoutDisplay(dir.path(), {QStringLiteral("--no-config"), QStringLiteral("--record"),
                                                       dir.path()});
    QCOMPARE(run.status, 2);
    QCOMPARE(run.errors, QStringLiteral("gpiopanel: --record: \"%1\" is a directory\n").arg(dir.path()));
}

void tst_EndToEndConfig::listChipsOnEachInterface_data()
{
    QTest::addColumn<QString>("interfaces");   // the board's --sysfs
    QTest::addColumn<QString>("exportFile");   // where the line is exported, with what
    QTest::addColumn<QByteArray>("exported");
    QTest::addColumn<QString>("listed");

    QTest::newRow("legacy") << "legacy" << "export" << QByteArray("515")
        << "gpiochip512 \"gpio-mockup-A\": base 512, 32 lines (512-543), exported: 515";
    // One chip, named once; one export shows in both views.
    QTest::newRow("both") << "both" << "chip0/export" << QByteArray("3")
        << "gpiochip512 \"gpio-mockup-A\" (also chip0): base 512, 32 lines (512-543), exported: 515";
    QTest::newRow("chip") << "chip" << "chip0/export" << QByteArray("3")
        << "chip0 \"gpio-mockup-A\": no base (per-chip interface only), 32 lines (offsets 0-31), exported: offsets 3";
}

// The board with each of its interfaces, as the kernels have them.
void tst_EndToEndConfig::listChipsOnEachInterface()
{
    QFETCH(QString, interfaces);
    QFETCH(QString, exportFile);
    QFETCH(QByteArray, exported);
    QFETCH(QString, listed);

    PanelRig board;
    board.setBoardSysfs(interfaces);
    QVERIFY2(board.startChip(), qPrintable(board.error()));
    QCOMPARE(board.write(exportFile, exported), 0);
    const Listing listing = ::listChips(QFileInfo(QFileInfo(QFileInfo(board.mountPoint()).path()).path()).path());
    QCOMPARE(listing.errors, QString());
    QCOMPARE(listing.status, 0);
    QCOMPARE(listing.output, QStringList {listed});
    QVERIFY2(board.stop(), qPrintable(board.error()));
}

// The other side of the hint: a chip at 1 has lines 1 to 24, and the
// panel's first words are its first binding's.
void tst_EndToEndConfig::noHintWhereLines1To24Are()
{
    PanelRig fixed;
    QVERIFY2(fixed.startChip(ChipBase::Fixed), qPrintable(fixed.error()));
    QVERIFY2(fixed.startDisplay(), qPrintable(fixed.error()));
    QVERIFY2(fixed.startPanel(), qPrintable(fixed.error()));
    QVERIFY(QTest::qWaitFor([&] { return fixed.panelErrors().contains('\n') || !fixed.panelRunning(); },
                            bindingTimeout));
    fixed.stopPanel();
    QCOMPARE(QString::fromLocal8Bit(fixed.panelErrors()).section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("GPIO: write failed to write file /sys/class/gpio/gpio1/edge: Input/output error"));
    QVERIFY2(fixed.stop(), qPrintable(fixed.error()));
}

// On the real kernel: sysfs's links, and on 7.3 the per-chip entry that
// names the same chip.
void tst_EndToEndConfig::listChipsOfTheKernel()
{
    if (PanelRig::backend() != PanelRig::Kernel)
        QSKIP("the kernel's chips: in the kernel rig's machine (tests/kernel)");
    PanelRig kernel;
    QVERIFY2(kernel.startChip(), qPrintable(kernel.error()));
    const TestChip chip = kernel.chip();
    QCOMPARE(kernel.write(QStringLiteral("export"), QByteArray::number(chip.line(3))), 0);
    const Listing listing = ::listChips(QString());
    QCOMPARE(kernel.write(QStringLiteral("unexport"), QByteArray::number(chip.line(3))), 0);
    QCOMPARE(listing.status, 0);
    QString line;
    for (const QString &each : listing.output) {
        if (each.startsWith(chip.entry + QLatin1Char(' ')))
            line = each;
    }
    QVERIFY2(!line.isEmpty(), qPrintable(listing.output.join(QLatin1Char('\n')) + listing.errors));
    const bool perChip = !QDir(QStringLiteral("/sys/class/gpio")).entryList({QStringLiteral("chip*")},
                                                                            QDir::AllEntries | QDir::System).isEmpty();
    const QString also = perChip ? QStringLiteral(" (also chip") : QString();
    QVERIFY2(line.startsWith(QStringLiteral("%1 \"%2\"%3").arg(chip.entry, chip.label, also)), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral(": base %1, %2 lines (%1-%3), exported: ")
                               .arg(chip.base).arg(chip.ngpio).arg(chip.base + chip.ngpio - 1)), qPrintable(line));
    QVERIFY2(exportedOf(line).contains(chip.line(3)), qPrintable(line));
    QVERIFY2(kernel.stop(), qPrintable(kernel.error()));
}

PANELRIG_TEST_MAIN(tst_EndToEndConfig, testrig::NeedsBoard | testrig::NeedsDisplay)
#include "tst_endtoend_config.moc"
