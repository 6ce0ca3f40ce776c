// How the emulated board is run: its chip's options, the options it
// refuses, the signals that stop it, the program it serves, the testbeds it
// will not mount over, and its journal of the writes.

#include "tst_gpioboard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "boardio.h"
#include "panelrig.h"

#include <QtTest>

#include "journalformat.h"
#include "preloadorder.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

// Runs boards with options, signals, served programs and journals of their own, and compares exit
// status, output, mount and testbed with what each row expects. init() has already started a
// default board before every row, so a test that needs another calls stopBoard() first. It then
// calls startBoard(), which leaves the new board up and points testbed and mount at it, or
// board.run(), which waits for the process to end and returns its status. run() leaves testbed and
// mount as they were, so those tests check the path they passed in. cleanup() stops whatever board
// is still up and fails the test if its mount stays.
void tst_GpioBoard::chipEntries_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("ngpio");

    // Without options the row checks the board that init() started, so 1 and 32 are the board's
    // own defaults.
    QTest::newRow("default: gpio-mockup's lines 1 to 32") << QStringList() << "gpiochip1"
                                                           << QByteArray("gpio-mockup-A") << 1 << 32;
    QTest::newRow("a dynamic base, as on current kernels")
        << QStringList({"--base", "512", "--lines", "24", "--label", "pinctrl-bcm2711"})
        << "gpiochip512" << QByteArray("pinctrl-bcm2711") << 512 << 24;
    QTest::newRow("base 0") << QStringList({"--base", "0", "--lines", "8"}) << "gpiochip0"
                            << QByteArray("gpio-mockup-A") << 0 << 8;
    QTest::newRow("a Raspberry Pi's pin controller") << QStringList({"--profile", "bcm2835"}) << "gpiochip512"
                                                      << QByteArray("pinctrl-bcm2835") << 512 << 54;
    // Its chip's own options win, given before or after it: 6.1 numbers
    // the Pi's lines from 458.
    QTest::newRow("the Pi's chip at 6.1's base") << QStringList({"--base", "458", "--profile", "bcm2835"})
                                                 << "gpiochip458" << QByteArray("pinctrl-bcm2835") << 458 << 54;
    // Here the option follows the profile, in the row above it comes before. Only the label
    // changes; base 512 and the 54 lines stay the profile's.
    QTest::newRow("the Pi's chip, labelled") << QStringList({"--profile", "bcm2835", "--label", "gpio-bcm"})
                                             << "gpiochip512" << QByteArray("gpio-bcm") << 512 << 54;
}

// Compares the chip's directory with the row, then exports at both ends of its range to show that
// base and ngpio are the numbers the board really goes by.
void tst_GpioBoard::chipEntries()
{
    QFETCH(QStringList, options);
    QFETCH(QString, chip);
    QFETCH(QByteArray, label);
    QFETCH(int, first);
    QFETCH(int, ngpio);

    // The default row keeps the board from init(), which has already compared its announcement.
    if (!options.isEmpty()) {
        stopBoard();
        QVERIFY(startBoard(options, dir->path() + QStringLiteral("/chip")));
        QCOMPARE(output(), QByteArray("gpioboard: lines ") + QByteArray::number(first) + '-'
                     + QByteArray::number(first + ngpio - 1) + " at " + QFile::encodeName(mount) + '\n');
    }
    const QDir::Filters entries = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;
    QVERIFY(QDir(mount).entryList(entries).contains(chip));
    QCOMPARE(QDir(gpio(chip)).entryList(entries),
             QStringList({"base", "label", "ngpio", "subsystem", "uevent"}));
    QCOMPARE(readText(gpio(chip + "/base")), QByteArray::number(first) + '\n');
    QCOMPARE(readText(gpio(chip + "/label")), label + '\n');
    QCOMPARE(readText(gpio(chip + "/ngpio")), QByteArray::number(ngpio) + '\n');
    QCOMPARE(readText(gpio(chip + "/uevent")), QByteArray());
    // Read-only, even for root.
    for (const char *file : {"/base", "/label", "/ngpio"}) {
        QCOMPARE(writeText(gpio(chip + QLatin1String(file)), "7"), -EACCES);
        QCOMPARE(QFileInfo(gpio(chip + QLatin1String(file))).permissions() & QFile::WriteOwner, QFile::Permissions());
    }
    // The link must lead back to the directory the chip is listed in. canonicalFilePath() is empty
    // for a link that leads nowhere, so a dangling one fails here too.
    QCOMPARE(QFileInfo(gpio(chip + "/subsystem")).canonicalFilePath(), QFileInfo(mount).canonicalFilePath());

    // The chip's lines, and none beyond them.
    QCOMPARE(writeText(gpio("export"), QByteArray::number(first - 1)), -EINVAL);
    // One past the end: 536 for base 512 with 24 lines. The write above tries one before the
    // start, 511 there and the text "-1" on the row with base 0.
    QCOMPARE(writeText(gpio("export"), QByteArray::number(first + ngpio)), -EINVAL);
    const QString last = QStringLiteral("gpio%1").arg(first + ngpio - 1);
    // Both ends must be accepted, 512 and 535 in the same example; together with the two refusals
    // this pins the range exactly.
    QCOMPARE(writeText(gpio("export"), QByteArray::number(first)), 0);
    QCOMPARE(writeText(gpio("export"), QByteArray::number(first + ngpio - 1)), 0);
    QCOMPARE(readText(gpio(last + "/direction")), QByteArray("in\n"));
    QCOMPARE(readText(gpio(last + "/uevent")), QByteArray());
    QCOMPARE(QFileInfo(gpio(last + "/subsystem")).canonicalFilePath(), QFileInfo(mount).canonicalFilePath());
}

void tst_GpioBoard::refusesBadOptions_data()
{
    QTest::addColumn<QStringList>("options");

    QTest::newRow("negative base") << QStringList({"--base", "-1"});
    QTest::newRow("base not a number") << QStringList({"--base", "x"});
    // The base itself still fits a signed 32-bit number, but the default 32 lines would end at
    // 2147483678, past the largest one, 2147483647.
    QTest::newRow("lines past the largest number") << QStringList({"--base", "2147483647"});
    QTest::newRow("no lines") << QStringList({"--lines", "0"});
    QTest::newRow("too many lines") << QStringList({"--lines", "1025"});
    QTest::newRow("empty label") << QStringList({"--label", ""});
    QTest::newRow("label of two lines") << QStringList({"--label", "a\nb"});
    QTest::newRow("option without its value") << QStringList({"--base"});
    QTest::newRow("unknown option") << QStringList({"--chip", "1"});
    QTest::newRow("unknown interfaces") << QStringList({"--sysfs", "new"});
    // A profile has to be a name the board knows, while a label is free text: chipEntries() uses
    // "pinctrl-bcm2711" as a label without trouble.
    QTest::newRow("unknown profile") << QStringList({"--profile", "bcm2711"});
    // With the default 32 lines this base would fit, ending at 2147483631. The profile's 54 lines
    // would end at 2147483653, so the range has to be checked with the profile's count.
    QTest::newRow("the Pi's lines past the largest number") << QStringList({"--profile", "bcm2835", "--base", "2147483600"});
}

// A bad option ends the board with status 2 and its usage on standard error. Standard output stays
// empty, since a caller would take a line there for the announcement of a mounted board.
void tst_GpioBoard::refusesBadOptions()
{
    QFETCH(QStringList, options);

    stopBoard();
    const QString otherBed = dir->path() + QStringLiteral("/refused");
    // The local list hides the static member options(), hence the class name in the call.
    QCOMPARE(board.run(tst_GpioBoard::options(options, otherBed), startTimeout), 2);
    QCOMPARE(output(), QByteArray());
    QVERIFY(QByteArray::fromStdString(board.errors()).startsWith("usage: gpioboard"));
    QVERIFY(!QFileInfo::exists(otherBed));
}

void tst_GpioBoard::failedStartReported_data()
{
    QTest::addColumn<QString>("binary");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("said");

    QTest::newRow("no such program") << "/nonexistent/gpioboard" << QStringList()
                                     << "cannot start /nonexistent/gpioboard: No such file or directory";
    // The same refusal as in refusesBadOptions(), seen through start(): the handle reports the
    // status and what the board said. Only the beginning is compared, as the usage text goes on.
    QTest::newRow("refused options") << boardBinary() << QStringList({"--lines", "0"})
                                     << "it ended (status 2): usage: gpioboard";
}

// What the suites see of a board that does not come up: a refusal in
// words, at once, and nothing left to stop.
void tst_GpioBoard::failedStartReported()
{
    QFETCH(QString, binary);
    QFETCH(QStringList, options);
    QFETCH(QString, said);

    stopBoard();
    const QString otherBed = dir->path() + QStringLiteral("/failed");
    // A handle of its own, because the fixture's is tied to boardBinary() when it is constructed.
    // cleanup() does not know this one, so the test has to stop it itself.
    testrig::BoardHandle failed(binary.toStdString());
    QVERIFY(!failed.start(tst_GpioBoard::options(options, otherBed), startTimeout));
    QVERIFY2(QString::fromStdString(failed.error()).startsWith(said), failed.error().c_str());
    QVERIFY(!failed.running());
    QVERIFY(!isMounted(otherBed + QStringLiteral("/sys/class/gpio")));
    // Stopping must succeed even though no board came up.
    QVERIFY(failed.stop());
}

void tst_GpioBoard::stopsOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("fileOpen");

    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    // An open file keeps a mounted filesystem busy, which an ordinary unmount refuses; the board
    // must end and take its mount away all the same.
    QTest::newRow("SIGTERM, file open") << int(SIGTERM) << true;
}

// Signals the default board from init(). Without a served program, a stop by signal counts as a
// normal end with status 0, unlike the 128 + signal in stopsCommandWithBoard().
void tst_GpioBoard::stopsOnSignal()
{
    QFETCH(int, signal);
    QFETCH(bool, fileOpen);

    prepare({"export=5"});
    const int fd = fileOpen ? ::open(QFile::encodeName(gpio("gpio5/value")).constData(), O_RDONLY) : -1;
    // Holds both ways: the file must have opened when the row asks for it, and fd is -1 otherwise.
    QCOMPARE(fd >= 0, fileOpen);

    QVERIFY(board.signal(signal));
    // The descriptor is closed only after this wait, so it stays open during the whole shutdown.
    QVERIFY(board.waitForExit(startTimeout));
    if (fd >= 0)
        ::close(fd);
    // -1 when it did not end by itself.
    QCOMPARE(board.exitCode(), 0);
    QVERIFY(!isMounted(mount));
    QVERIFY2(!QFileInfo::exists(testbed), "the testbed the board made is still there");
}

// The printed column is what the program writes after the board's own announcement. exitCode is
// the status of the board, which takes it over from the program.
void tst_GpioBoard::servesCommand_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("preload");   // LD_PRELOAD the board is started with
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("printed");

    // Read-only on purpose: should the preload ever fail to redirect, the
    // command sees the machine's own /sys, and must not change it.
    QTest::newRow("sees the board") << "ls /sys/class/gpio" << QString() << 0 << QByteArray("export\ngpiochip1\nunexport\n");
    // A board built with the sanitizers (as this suite then is) puts their
    // runtime first.
    QTest::newRow("knows the testbed") << "test \"$UMOCKDEV_DIR\" = \"$EXPECTED_TESTBED\" && echo $LD_PRELOAD"
                                       << QString() << 0
                                       << QByteArray(umockdevPreloadList(nullptr, true).c_str()) + '\n';
    // A sanitizer's runtime must stay first; umockdev's comes last.
    QTest::newRow("preloads kept first")
        << QStringLiteral("case $LD_PRELOAD in *libc.so.6:%1) echo ordered;; *) echo $LD_PRELOAD;; esac")
               .arg(QLatin1String(umockdevPreloadLibrary()))
        << "libc.so.6" << 0 << QByteArray("ordered\n");
    QTest::newRow("exit status passed on") << "exit 3" << QString() << 3 << QByteArray();
    // The shell kills itself, $$ being its own process number. The board still ends normally and
    // reports 128 + 9 = 137.
    QTest::newRow("death by signal passed on") << "kill -KILL $$" << QString() << 128 + SIGKILL << QByteArray();
}

void tst_GpioBoard::servesCommand()
{
    QFETCH(QString, script);
    QFETCH(QString, preload);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, printed);

    stopBoard();
    const QString otherBed = dir->path() + QStringLiteral("/command");
    // The script sees the testbed's path only through the environment, so the rows can compare
    // against EXPECTED_TESTBED without knowing the temporary directory.
    testrig::BoardOptions options = tst_GpioBoard::options({"--lines", "24"}, otherBed, {"sh", "-c", script});
    // The board passes its environment on to the program it serves.
    options.environment = {"LD_PRELOAD", "EXPECTED_TESTBED=" + otherBed.toStdString()};
    if (!preload.isEmpty()) {
        options.environment.push_back("LD_PRELOAD=" + preload.toStdString());
        // A board built with AddressSanitizer would refuse a library ahead
        // of its runtime.
        const QByteArray asan = qgetenv("ASAN_OPTIONS");
        // Options already set are kept and the new one is joined to them with a colon: "a=1"
        // becomes "a=1:verify_asan_link_order=0". With none set there is no leading colon.
        options.environment.push_back("ASAN_OPTIONS=" + (asan.isEmpty() ? std::string() : asan.toStdString() + ':')
                                      + "verify_asan_link_order=0");
    }
    // -1 when it did not end by itself (a death by signal included).
    const int status = board.run(options, startTimeout);
    // Compared before the status, so that a failing run shows the board's message and not just a
    // wrong number.
    QCOMPARE(QByteArray::fromStdString(board.errors()), QByteArray());
    const QByteArray announce = "gpioboard: lines 1-24 at " + QFile::encodeName(otherBed) + "/sys/class/gpio\n";
    // The announcement must come first: the program may only run once the mount is there for it to
    // see.
    QCOMPARE(output(), announce + printed);
    QCOMPARE(status, exitCode);
    QVERIFY(!isMounted(otherBed + QStringLiteral("/sys/class/gpio")));
    QVERIFY(!QFileInfo::exists(otherBed));
}

// The program would sleep for 60 seconds, far beyond the 10 seconds of startTimeout, so an end
// within the wait comes from the signal. The status is 128 + 15 = 143.
void tst_GpioBoard::stopsCommandWithBoard()
{
    stopBoard();
    QVERIFY(startBoard({}, dir->path() + QStringLiteral("/command"), {"sleep", "60"}));
    QVERIFY(isMounted(mount));

    // The program served gets the signal and the board ends with it.
    QVERIFY(board.signal(SIGTERM));
    QVERIFY(board.waitForExit(startTimeout));
    QCOMPARE(board.exitCode(), 128 + SIGTERM);
    QVERIFY(!isMounted(mount));
    QVERIFY(!QFileInfo::exists(testbed));
}

// A board killed outright cannot stop its program; the kernel does.
void tst_GpioBoard::commandDiesWithBoard()
{
    stopBoard();
    // exec keeps the process number, so the number the shell prints is that of the sleep that
    // replaces it.
    QVERIFY(startBoard({}, dir->path() + QStringLiteral("/command"), {"sh", "-c", "echo $$; exec sleep 60"}));
    // Two lines are awaited, the announcement and the process number; counting newlines makes sure
    // the number is complete before it is read.
    QTRY_VERIFY(output().count('\n') >= 2);
    const qint64 command = output().split('\n').at(1).toLongLong();
    // toLongLong() gives 0 for text that is no number, and process number 0 would mean the test's
    // own process group to kill().
    QVERIFY(command > 0);
    QVERIFY(isRunning(command));

    // SIGKILL cannot be caught, so the board has no chance to unmount. The mount is therefore not
    // checked here but left to cleanup().
    QVERIFY(board.signal(SIGKILL));
    QVERIFY(board.waitForExit(startTimeout));
    // The program's death follows the board's and need not be complete when the board's exit is
    // seen, hence the repeated check.
    QTRY_VERIFY_WITH_TIMEOUT(!isRunning(command), startTimeout);
    if (isRunning(command))
        ::kill(pid_t(command), SIGKILL);
}

void tst_GpioBoard::refusesNonTestbed_data()
{
    QTest::addColumn<QString>("testbedArgument");
    QTest::addColumn<QString>("linkTarget");

    // The board mounts at sys/class/gpio below its testbed, so "/" would put it over the machine's
    // own directory.
    QTest::newRow("root") << "/" << QString();
    QTest::newRow("sysfs") << "/sys" << QString();
    // ".." at the root stays at the root, so climbing further than the temporary directory is deep
    // still ends at "/".
    QTest::newRow("climbing to root") << "%1/../../../../../../../../.." << QString();
    // The testbed itself is an ordinary directory, but its sys/class/gpio is a link that would
    // carry the mount out of it.
    QTest::newRow("symbolic link inside") << "%1/linked" << "%1/elsewhere";
}

void tst_GpioBoard::refusesNonTestbed()
{
    QFETCH(QString, testbedArgument);
    QFETCH(QString, linkTarget);

    stopBoard();
    const QString base = dir->path();
    // Only rows with a place marker go through arg(), which warns when there is none to replace.
    const QString argument = testbedArgument.contains(QLatin1String("%1")) ? testbedArgument.arg(base) : testbedArgument;
    if (!linkTarget.isEmpty()) {
        // Made only down to sys/class, because the last part, gpio, has to be the link.
        QVERIFY(QDir().mkpath(argument + QStringLiteral("/sys/class")));
        QVERIFY(QDir().mkpath(linkTarget.arg(base)));
        QVERIFY(QFile::link(linkTarget.arg(base), argument + QStringLiteral("/sys/class/gpio")));
    }

    // Status 1, not the 2 of a bad option: the command line is well formed, it is the place that
    // is refused.
    QCOMPARE(board.run(tst_GpioBoard::options({}, argument), startTimeout), 1);
    QCOMPARE(output(), QByteArray());
    const QByteArray message = QByteArray::fromStdString(board.errors());
    QVERIFY2(message.startsWith("gpioboard: refusing") && message.count('\n') == 1, message.constData());
    QVERIFY(!isMounted(QStringLiteral("/sys/class/gpio")));
    // A mount made through the link would show up under the link's target.
    if (!linkTarget.isEmpty())
        QVERIFY(!isMounted(linkTarget.arg(base)));
}

// Makes a known series of writes, then checks the journal line by line for time, order and text,
// and finally reads it back with parseJournalLine().
void tst_GpioBoard::journalsWrites()
{
    stopBoard();
    const QString journal = dir->path() + QStringLiteral("/journal");
    // Taken before the board starts, so every stamp must lie between this and the time taken after
    // the drive.
    const double before = monotonicMs();
    QVERIFY(startBoard({}, dir->path() + QStringLiteral("/journalled"), {}, journal));

    // Refusals are journalled with the errno the writer got; texts keep
    // what would otherwise break a line or a field.
    const struct {
        const char *file;
        // Given with its length of 8 bytes where it holds awkward ones: quotes, a backslash, a tab
        // and the byte 1 are logged as \", \\, \t and \x01.
        QByteArray text;
        // A positive errno, or 0 for a write that is taken; writeText() returns it negated.
        int error;
        const char *logged;
    } writes[] = {
        {"export", "5", 0, "export \"5\" ok"},
        {"export", "5\n", EBUSY, "export \"5\\n\" EBUSY"},
        {"gpio5/value", "1", EPERM, "gpio5/value \"1\" EPERM"},
        {"gpio5/direction", "out", 0, "gpio5/direction \"out\" ok"},
        {"gpio5/edge", "both", EIO, "gpio5/edge \"both\" EIO"},
        {"gpio5/value", QByteArray("1 \"x\"\\\t\x01", 8), EINVAL, "gpio5/value \"1 \\\"x\\\"\\\\\\t\\x01\" EINVAL"},
        {"gpio5/value", "1", 0, "gpio5/value \"1\" ok"},
        {"unexport", "7", EINVAL, "unexport \"7\" EINVAL"},
    };
    QByteArrayList expected;
    for (const auto &write : writes) {
        QCOMPARE(writeText(gpio(QString::fromLatin1(write.file)), write.text), -write.error);
        expected << write.logged;
    }
    // Reading and the outside world's drive are not writes of the program.
    QCOMPARE(readText(gpio("gpio5/value")), QByteArray("1\n"));
    // Back to an input, since an output refuses both the edge that follows and the drive.
    QCOMPARE(writeText(gpio("gpio5/direction"), "in"), 0);
    expected << "gpio5/direction \"in\" ok";
    QCOMPARE(writeText(gpio("gpio5/edge"), "rising"), 0);
    expected << "gpio5/edge \"rising\" ok";
    // The edge it raises included.
    QCOMPARE(runDrive(5, QStringLiteral("1")), 0);
    const double after = monotonicMs();

    QFile file(journal);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY2(content.endsWith('\n'), content.constData());
    QByteArrayList lines = content.split('\n');
    lines.removeLast();
    // Ten lines: eight from the table and the two added after it. A line for the read or the drive
    // would make the count wrong.
    QCOMPARE(lines.size(), expected.size());
    double previous = before;
    for (int i = 0; i < lines.size(); ++i) {
        // Only the first space ends the time; the text after it may contain spaces of its own.
        const int space = lines.at(i).indexOf(' ');
        bool isNumber = false;
        const double stamp = lines.at(i).left(space).toDouble(&isNumber);
        QVERIFY2(isNumber, lines.at(i).constData());
        QCOMPARE(lines.at(i).mid(space + 1), expected.at(i));
        // The board's clock is the test's monotonic clock, in milliseconds.
        QVERIFY2(stamp >= previous - 0.001 && stamp <= after,
                 qPrintable(QStringLiteral("%1 not in [%2, %3]").arg(stamp, 0, 'f', 3).arg(previous, 0, 'f', 3).arg(after, 0, 'f', 3)));
        // The next line may not be earlier than this one, apart from the 0.001 ms allowed above,
        // so the journal must be in the order of the writes.
        previous = stamp;
    }
    // What a reader of the journal gets back is what was written.
    for (size_t i = 0; i < sizeof writes / sizeof writes[0]; ++i) {
        gpioboard::JournalEntry entry;
        // Covers the table's rows, which come first in the journal, so the same index serves both.
        QVERIFY(gpioboard::parseJournalLine(lines.at(int(i)).toStdString(), &entry));
        QCOMPARE(QByteArray::fromStdString(entry.file), QByteArray(writes[i].file));
        QCOMPARE(QByteArray::fromStdString(entry.text), writes[i].text);
        QCOMPARE(QByteArray::fromStdString(entry.answer),
                 QByteArray::fromStdString(gpioboard::answerName(writes[i].error)));
    }
}

// The journal's directory does not exist, so opening it fails. The board must then end with status
// 1 and one line of explanation, leaving neither mount nor testbed, rather than run without the
// journal it was asked for.
void tst_GpioBoard::journalCannotBeOpened()
{
    stopBoard();
    const QString otherBed = dir->path() + QStringLiteral("/unjournalled");
    QCOMPARE(board.run(tst_GpioBoard::options({}, otherBed, {}, dir->path() + QStringLiteral("/missing/journal")),
                       startTimeout), 1);
    const QByteArray message = QByteArray::fromStdString(board.errors());
    QVERIFY2(message.startsWith("gpioboard: cannot open the journal") && message.count('\n') == 1,
             message.constData());
    QVERIFY(!isMounted(otherBed + QStringLiteral("/sys/class/gpio")));
    QVERIFY(!QFileInfo::exists(otherBed));
}

