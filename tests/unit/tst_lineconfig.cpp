// The choice of lines between the configuration files and the command
// line: which wins, what each refuses and how it says so, on a board with
// two chips (a Raspberry Pi 4's at 512 and a small one at 1).

#include "sysfsfixture.h"

#include "linechoice.h"

#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both ends are included, so span(1, 24) is the panel's 24 default lines; a last below first gives
// an empty list.
QVector<int> span(int first, int last)
{
    QVector<int> lines;
    for (int line = first; line <= last; ++line)
        lines << line;
    return lines;
}

// A file's text in the table, or what stands there instead.
const QString noFile;                                          // null: none
// The markers below fall into two kinds. The first five stand for the whole text, and place()
// compares them for equality; the last two are prefixes, so "<g+w>lines=5\n" is a file holding
// lines=5 with the group's write bit set. A new marker needs its own branch in place(), or its
// name is written into a plain file as text.
const QString directory = QStringLiteral("<a directory>");
const QString unreadable = QStringLiteral("<unreadable>");
const QString fifo = QStringLiteral("<a fifo>");
const QString devZero = QStringLiteral("<a link to /dev/zero>");
const QString linkToGroupWritable = QStringLiteral("<a link to a g+w file>");
const QString otherOwner = QStringLiteral("<nobody's>");          // then the text
const QString groupWritable = QStringLiteral("<g+w>");         // then the text

// Builds one file of a row. The branches for markers return early, and what is left is written as
// a regular file. Two of them call place() again to make the underlying file first: the link's
// target, and the file that is then handed to another user.
void place(const QString &path, const QString &text)
{
    // Null and empty differ here: a null text leaves neither the file nor its parent directory,
    // while an empty text would create an empty file.
    if (text.isNull())
        return;
    // The three paths lie in subdirectories that the fresh temporary directory does not have yet,
    // so the parent comes before the file, link or pipe.
    QDir().mkpath(QFileInfo(path).path());
    if (text == directory) {
        QDir().mkpath(path);
        return;
    }
    if (text == devZero || text == linkToGroupWritable) {
        // The device exists on the host already, but the other target has to be made beside the
        // link, under the same name with ".real" added.
        const QString target = text == devZero ? QStringLiteral("/dev/zero") : path + QStringLiteral(".real");
        if (text == linkToGroupWritable)
            place(target, groupWritable + "lines=5\n");
        QVERIFY(QFile::link(target, path));
        return;
    }
    // The file is written before its owner changes. The number 65534 is repeated in the message
    // the "another user's" row expects, so both change together. Giving a file away takes root,
    // and choice() skips the row for anyone else.
    if (text.startsWith(otherOwner)) {
        place(path, text.mid(otherOwner.size()));
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        return;
    }
    // Only the directory entry is made, with no process at the other end. A plain blocking open
    // for reading would wait for a writer, so code that opened the pipe that way would hang the
    // test instead of failing it.
    if (text == fifo) {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
        return;
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The unreadable file gets a valid choice, so that its permissions alone can cause the
    // refusal. For the group-writable one the marker is cut off and the rest written.
    file.write(text == unreadable ? QByteArray("lines=5\n")
               : text.startsWith(groupWritable) ? text.mid(groupWritable.size()).toUtf8() : text.toUtf8());
    file.close();
    // As an administrator's umask leaves it, whatever this test's is.
    QVERIFY(file.setPermissions(text == unreadable ? QFileDevice::Permissions()
                                : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                      | QFileDevice::ReadOther
                                      | (text.startsWith(groupWritable) ? QFileDevice::WriteGroup
                                                                        : QFileDevice::Permissions())));
}

} // namespace

// The tests cover three separate results: which lines win or which error is given, where the
// user's file is looked for, and the notice that goes with the default lines. The first and the
// last work on a fixture's chips; userFile() only computes paths and reads no file.
class tst_LineConfig : public QObject
{
    Q_OBJECT

private slots:
    void choice_data();
    void choice();
    void userFile_data();
    void userFile();
    void notice_data();
    void notice();
};

// The two chips choice() sets up decide the numbers: gpiochip512 has 58 lines, sysfs numbers 512
// to 569, and gpiochip1 has 32, numbers 1 to 32. With a chip named, the list holds offsets and the
// chip's base is added; without one, the numbers are taken as they stand. A row that expects an
// error leaves the lines empty, and they are not compared.
void tst_LineConfig::choice_data()
{
    QTest::addColumn<QString>("system");    // /etc/gpiopanel.conf
    QTest::addColumn<QString>("user");      // ~/.config/gpiopanel/gpiopanel.conf
    QTest::addColumn<QString>("given");     // --config FILE, which replaces both; "<missing>": a name only
    QTest::addColumn<QStringList>("options"); // --chip NAME, --lines LIST: "chip=NAME", "lines=LIST"
    QTest::addColumn<QVector<int>>("lines");
    QTest::addColumn<QString>("error");     // %system, %user, %given: the files' paths

    const QString pi = QStringLiteral("chip=pinctrl-bcm2711\nlines=2-25\n");
    const QString small = QStringLiteral("chip=gpio-mockup-B\nlines=0-1\n");

    QTest::newRow("no file") << noFile << noFile << noFile << QStringList() << span(1, 24) << QString();
    QTest::newRow("files that choose nothing") << "; made by hand\n\n" << "[General]\n" << noFile << QStringList()
                                               << span(1, 24) << QString();
    QTest::newRow("system: a Raspberry Pi") << pi << noFile << noFile << QStringList() << span(514, 537) << QString();
    // A chip without a list takes the default 1 to 24 as offsets, so the result is 512 + 1 to 512
    // + 24.
    QTest::newRow("system: chip alone, offsets 1 to 24") << "chip=gpiochip512\n" << noFile << noFile << QStringList()
                                                        << span(513, 536) << QString();
    QTest::newRow("user alone: sysfs numbers") << noFile << "lines=5-7\n" << noFile << QStringList() << span(5, 7)
                                               << QString();
    // The user's lines are sysfs numbers: the system file's chip is not
    // theirs.
    QTest::newRow("user over system, whole") << pi << "lines=5-7\n" << noFile << QStringList() << span(5, 7) << QString();
    // A file without either key does not count as a choice, so it does not hide the one before it.
    QTest::newRow("user choosing nothing keeps system's") << pi << "; nothing yet\n" << noFile << QStringList()
                                                          << span(514, 537) << QString();
    QTest::newRow("given over both") << pi << "lines=5\n" << small << QStringList() << QVector<int> {1, 2} << QString();
    QTest::newRow("given, with the usual ones missing") << noFile << noFile << small << QStringList()
                                                        << QVector<int> {1, 2} << QString();
    // Keys under [General] count as keys without a section, and the spaces around "=" and after
    // the comma are dropped. Offsets 0, 1 and 5 on the chip at 1 become 1, 2 and 6.
    QTest::newRow("section General, comments, spaces") << "; the Pi's header\n[General]\nchip = gpio-mockup-B\n"
                                                          "lines = 0-1, 5\n" << noFile << noFile << QStringList()
                                                       << QVector<int> {1, 2, 6} << QString();
    // QSettings' ini form splits a value at commas outside quotes, so the list is tried quoted
    // here and unquoted in the row above.
    QTest::newRow("quoted list") << noFile << "lines=\"2-3,530\"\n" << noFile << QStringList()
                                 << QVector<int> {2, 3, 530} << QString();
    // The system file's chip is not combined with the option's list: 30 stays a sysfs number and
    // does not become 542.
    QTest::newRow("command line over both") << pi << "lines=5\n" << noFile << QStringList {"lines=30"}
                                            << QVector<int> {30} << QString();
    QTest::newRow("command line's chip alone over both") << pi << "lines=5\n" << noFile
                                                         << QStringList {"chip=gpiochip1"} << span(2, 25) << QString();
    QTest::newRow("command line over --config") << noFile << noFile << small
                                                << QStringList {"chip=pinctrl-bcm2711", "lines=0"}
                                                << QVector<int> {512} << QString();
    QTest::newRow("lines past the chips: bound, as options are") << noFile << "lines=900" << noFile << QStringList()
                                                                 << QVector<int> {900} << QString();

    // The text starts with the key's name, so a file's path and ": " go before it for a file, and
    // a bare "--" makes it "--lines: ..." for the command line.
    const QString notANumber = QStringLiteral("lines: \"%1\" is neither a line number nor a range "
                                              "(write numbers and ranges such as 2-17,530)");
    QTest::newRow("system: bad list") << "lines=2-x\n" << noFile << noFile << QStringList() << QVector<int>()
                                      << "%system: " + notANumber.arg("2-x");
    // A mistake is a mistake even where a later file chooses instead.
    QTest::newRow("system bad, user good") << "lines=-1\n" << "lines=5\n" << noFile << QStringList() << QVector<int>()
        << "%system: lines: \"-1\" is negative; line numbers start at 0";
    QTest::newRow("command line: bad list, good files") << pi << "lines=5\n" << noFile << QStringList {"lines=5-"}
        << QVector<int>() << "--" + notANumber.arg("5-");
    // The files are checked even when the command line decides, so a good option does not hide a
    // bad file.
    QTest::newRow("bad file under a good command line") << "lines=x\n" << noFile << noFile
        << QStringList {"lines=30"} << QVector<int>() << "%system: " + notANumber.arg("x");
    QTest::newRow("user: bad list") << pi << "lines=1,,2\n" << noFile << QStringList() << QVector<int>()
                                    << "%user: lines: \"1,,2\" has an empty item";
    QTest::newRow("given: empty chip") << pi << noFile << "chip=\n" << QStringList() << QVector<int>()
                                       << "%given: chip: the name is empty";
    // One line more than the panel can show: 1 to 25 is 25 numbers for 16 + 8 widgets.
    QTest::newRow("given: too many lines") << noFile << noFile << "lines=1-25\n" << QStringList() << QVector<int>()
        << "%given: lines: \"1-25\" names more than 24 lines; the panel has 24 widgets (16 lamps, then 8 buttons)";
    QTest::newRow("system: unknown chip") << "chip=pinctrl-bcm2712\n" << noFile << noFile << QStringList() << QVector<int>()
        << "%system: chip: no GPIO chip is named or labelled \"pinctrl-bcm2712\" in /sys/class/gpio/";
    // The file names the chip by its label, and the message gives its gpiochip name as well, with
    // the highest offset, 32 - 1.
    QTest::newRow("user: offset past the chip") << noFile << "chip=gpio-mockup-B\nlines=40\n" << noFile << QStringList()
        << QVector<int>()
        << "%user: lines: offset 40 is past the end of gpiochip1 (\"gpio-mockup-B\", 32 lines: offsets 0 to 31)";
    QTest::newRow("key in another case") << "Chip=gpiochip512\n" << noFile << noFile << QStringList() << QVector<int>()
        << "%system: unknown key \"Chip\" (the keys are chip and lines)";
    // A key in a section other than [General] carries the section's name in front, so it does not
    // pass for the plain key.
    QTest::newRow("key in a section") << noFile << "[panel]\nlines=5\n" << noFile << QStringList() << QVector<int>()
        << "%user: unknown key \"panel/lines\" (the keys are chip and lines)";
    QTest::newRow("not key=value") << noFile << "chip=gpiochip512\nlines 2-25\n" << noFile << QStringList() << QVector<int>()
        << "%user: line 2, \"lines 2-25\", is not of the form key=value (chip=NAME, lines=LIST)";
    // "#" is no comment to QSettings: this would be a key "# chip".
    QTest::newRow("a comment with #") << noFile << "# chip=gpiochip512\nlines=5\n" << noFile << QStringList() << QVector<int>()
        << "%user: line 1, \"# chip=gpiochip512\": comments start with \";\" in this form, not \"#\"";
    // In QSettings' ini form @Invalid() stands for an invalid variant, not for a string of those
    // characters.
    QTest::newRow("a value that is not text") << "chip=@Invalid()\n" << noFile << noFile << QStringList() << QVector<int>()
        << "%system: chip: the value is not text";
    // A missing file is an error only here: the one given by name is required, while the two usual
    // ones may be absent.
    QTest::newRow("given: missing") << pi << noFile << "<missing>" << QStringList() << QVector<int>()
                                    << "%given: cannot be read: No such file or directory";
    QTest::newRow("user: a directory") << noFile << directory << noFile << QStringList() << QVector<int>()
                                       << "%user: cannot be read: it is a directory";
    // What the check and the use once read differently: the file is read
    // once, and a ";" outside quotes ends the line whatever follows.
    QTest::newRow("an = in a trailing comment, no = before") << noFile << "lines 9-11 ; was lines=1-24\n" << noFile
        << QStringList() << QVector<int>()
        << "%user: line 1, \"lines 9-11 ; was lines=1-24\", is not of the form key=value (chip=NAME, lines=LIST)";
    QTest::newRow("a chip's line with an = in its comment") << noFile << "lines=9-11\nchip gpio-mockup-B ; not chip=x\n"
        << noFile << QStringList() << QVector<int>()
        << "%user: line 2, \"chip gpio-mockup-B ; not chip=x\", is not of the form key=value (chip=NAME, lines=LIST)";
    QTest::newRow("a trailing comment after a value") << noFile << "chip=gpio-mockup-B ; the small one\nlines=0-1 ; two\n"
        << noFile << QStringList() << QVector<int> {1, 2} << QString();
    // The quotes keep the ";" in the value, so the refusal comes from the list's own check, and
    // its message shows the whole 5;6.
    QTest::newRow("a ; inside quotes is the value's") << noFile << "lines=\"5;6\"\n" << noFile << QStringList()
        << QVector<int>() << "%user: lines: \"5;6\" is neither a line number nor a range "
                             "(write numbers and ranges such as 2-17,530)";
    QTest::newRow("a byte order mark") << noFile << "\xef\xbb\xbflines=5-7\n" << noFile << QStringList() << span(5, 7)
                                       << QString();
    // A carriage return left on the value would make the label "gpio-mockup-B\r", which matches no
    // chip.
    QTest::newRow("CRLF line ends") << noFile << "chip=gpio-mockup-B\r\nlines=0-1\r\n" << noFile << QStringList()
                                    << QVector<int> {1, 2} << QString();
    // Only the last of two was checked once: "junk" went unseen.
    QTest::newRow("a bad value given before a good one") << noFile << "lines=junk\nlines=5-7\n" << noFile
        << QStringList() << QVector<int>() << "%user: " + notANumber.arg("junk");
    QTest::newRow("a key given twice") << noFile << "lines=1-3\nlines=5-7\n" << noFile << QStringList()
        << QVector<int>() << "%user: line 2: lines is given twice (first on line 1); give it once";
    QTest::newRow("a key given twice, once in [General]") << noFile << "chip=gpiochip1\n[General]\nchip=gpiochip512\n"
        << noFile << QStringList() << QVector<int>()
        << "%user: line 3: chip is given twice (first on line 1); give it once";
    QTest::newRow("given: a fifo, never opened") << noFile << noFile << fifo << QStringList() << QVector<int>()
        << "%given: cannot be read: it is a pipe, not a regular file (write the choice into a file)";
    QTest::newRow("user: a fifo") << noFile << fifo << noFile << QStringList() << QVector<int>()
        << "%user: cannot be read: it is a pipe, not a regular file (write the choice into a file)";
    QTest::newRow("system: a fifo") << fifo << noFile << noFile << QStringList() << QVector<int>()
        << "%system: cannot be read: it is a pipe, not a regular file (write the choice into a file)";
    QTest::newRow("system: writable by its group") << groupWritable + "lines=5\n" << noFile << noFile << QStringList()
        << QVector<int>() << "%system: is not taken: users other than its owner can write it (chmod go-w %system)";
    // The link's target is what others can write, but the message names the path that was asked
    // for, not the ".real" file behind it.
    QTest::newRow("system: a link to a file writable by its group") << linkToGroupWritable << noFile << noFile
        << QStringList() << QVector<int>()
        << "%system: is not taken: users other than its owner can write it (chmod go-w %system)";
    QTest::newRow("system: another user's") << otherOwner + "lines=5\n" << noFile << noFile << QStringList()
        << QVector<int>() << "%system: is not taken: it belongs to user 65534, not to root (chown root %system)";
    // The device has no end, so code that read it until end of file would not return.
    QTest::newRow("given: /dev/zero") << noFile << noFile << devZero << QStringList() << QVector<int>()
        << "%given: cannot be read: it is a device, not a regular file";
    // The same mode that gets the system file refused is accepted for the user's own file.
    QTest::newRow("user's own: writable by its group") << noFile << groupWritable + "lines=5\n" << noFile
                                                       << QStringList() << QVector<int> {5} << QString();
    // The user's good file does not stand in for a system file that exists but cannot be read.
    QTest::newRow("system: unreadable") << unreadable << "lines=5\n" << noFile << QStringList() << QVector<int>()
                                        << "%system: cannot be read: Permission denied";
}

// Each row builds its chips and files anew, asks for the usual files, puts the given one in their
// place if there is one, and compares the error before the lines, so that a wrong refusal shows
// its text.
void tst_LineConfig::choice()
{
    QFETCH(QString, system);
    QFETCH(QString, user);
    QFETCH(QString, given);
    QFETCH(QStringList, options);
    QFETCH(QVector<int>, lines);
    QFETCH(QString, error);

    // Permission bits do not stop root from reading, so the expected refusal could not happen.
    if ((system == unreadable || user == unreadable) && geteuid() == 0)
        QSKIP("root reads any file (the end-to-end suite has an unreadable one for root)");
    if (system.startsWith(otherOwner) && geteuid() != 0)
        QSKIP("only root gives a file to another user");

    SysfsFixture sysfs;
    sysfs.addChip(512, "pinctrl-bcm2711", 58);
    sysfs.addChip(1, "gpio-mockup-B", 32);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The user's path has to match what LineConfig derives from XDG_CONFIG_HOME, set below to the
    // "config" directory; this is checked before the choice. The keys are also the names behind
    // the % marks in the expected errors.
    QHash<QString, QString> paths {{"system", dir.filePath("etc/gpiopanel.conf")},
                                   {"user", dir.filePath("config/gpiopanel/gpiopanel.conf")},
                                   {"given", dir.filePath("elsewhere/panel.ini")}};
    place(paths["system"], system);
    place(paths["user"], user);
    if (given != QLatin1String("<missing>"))
        place(paths["given"], given);

    // Built empty rather than copied from the system's, so the HOME and XDG_CONFIG_HOME of whoever
    // runs the test cannot lead to a real file.
    QProcessEnvironment environment;
    environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    QVector<LineConfig::File> files = LineConfig::usualFiles(paths["system"], environment);
    // The size is checked first because at(1) on a shorter list would stop the program instead of
    // failing the test.
    QCOMPARE(files.size(), 2);
    QCOMPARE(files.at(1).path, paths["user"]);
    // "<missing>" is not null either, so its path is passed on as required although place() was
    // not called for it.
    if (!given.isNull())
        files = {{paths["given"], true}};

    LineChoice::Options commandLine;
    for (const QString &option : options) {
        // This keeps the text after the first "=" whole, even if the value has another "=" in it.
        const QString value = option.section('=', 1);
        if (option.startsWith("chip="))
            commandLine.hasChip = true, commandLine.chip = value;
        else
            commandLine.hasLines = true, commandLine.lines = value;
    }

    LineChoice choice;
    const bool taken = choice.choose(commandLine, files);
    QString expectedError = error;
    // The paths are known only at run time, so they replace the marks here. All occurrences are
    // replaced, which the chmod and chown messages need, as they name the file twice.
    for (auto it = paths.cbegin(); it != paths.cend(); ++it)
        expectedError.replace('%' + it.key(), it.value());
    QCOMPARE(choice.error(), expectedError);
    QCOMPARE(taken, error.isEmpty());
    if (taken)
        QCOMPARE(choice.lines(), lines);
}

void tst_LineConfig::userFile_data()
{
    QTest::addColumn<QString>("xdgConfigHome");   // null: unset
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("file");

    QTest::newRow("XDG_CONFIG_HOME") << "/srv/cfg" << "/home/pi" << "/srv/cfg/gpiopanel/gpiopanel.conf";
    QTest::newRow("unset: ~/.config") << QString() << "/home/pi" << "/home/pi/.config/gpiopanel/gpiopanel.conf";
    QTest::newRow("empty: ~/.config") << "" << "/home/pi" << "/home/pi/.config/gpiopanel/gpiopanel.conf";
    // The XDG base directory rules: a relative path is to be ignored.
    QTest::newRow("relative: ~/.config") << "cfg" << "/home/pi/" << "/home/pi/.config/gpiopanel/gpiopanel.conf";
    QTest::newRow("neither") << QString() << QString() << QString();
    QTest::newRow("relative HOME") << QString() << "pi" << QString();
}

void tst_LineConfig::userFile()
{
    QFETCH(QString, xdgConfigHome);
    QFETCH(QString, home);
    QFETCH(QString, file);

    // Starts empty, so a variable the row leaves null is really unset and not inherited from the
    // test's own environment.
    QProcessEnvironment environment;
    if (!xdgConfigHome.isNull())
        environment.insert("XDG_CONFIG_HOME", xdgConfigHome);
    if (!home.isNull())
        environment.insert("HOME", home);
    // With no usable directory the path is empty, and usualFiles() then leaves the user's entry
    // out, giving one file instead of two.
    QCOMPARE(LineConfig::userFile(environment), file);
    const QVector<LineConfig::File> files = LineConfig::usualFiles("/etc/gpiopanel.conf", environment);
    QCOMPARE(files.size(), file.isEmpty() ? 1 : 2);
    QCOMPARE(files.first().path, QStringLiteral("/etc/gpiopanel.conf"));
    // Not required means the file may be missing without an error, which the "no file" row of
    // choice_data() relies on.
    QVERIFY(!files.first().required);
}

void tst_LineConfig::notice_data()
{
    QTest::addColumn<QString>("kernel");
    QTest::addColumn<QString>("notice");   // its start; empty: none

    // The chip's lines are 512 to 569, none of them among the default 1 to 24. Only the start of
    // the notice is given, as the test compares it as a prefix.
    QTest::newRow("a chip at 512") << "legacy at 512" << "no GPIO chip here has lines 1-24 (gpiochip512";
    QTest::newRow("a chip at 1") << "legacy at 1" << "";
    // The map's own line, which names the --chip to use; not both.
    QTest::newRow("no legacy numbers") << "per-chip only" << "/sys/class/gpio/ has no legacy GPIO numbers";
}

// One added line at most, without options or files.
void tst_LineConfig::notice()
{
    QFETCH(QString, kernel);
    QFETCH(QString, notice);

    SysfsFixture sysfs;
    if (kernel == "legacy at 512") {
        sysfs.addChip(512, "pinctrl-bcm2711", 58);
    } else if (kernel == "legacy at 1") {
        sysfs.addChip(1, "gpio-mockup-B", 32);
    } else {
        // Models a kernel without the legacy numbers: no export files, and a chip directory named
        // chip0 with its label and size. The directory is made before the two files written into
        // it.
        sysfs.remove("export");
        sysfs.remove("unexport");
        QDir().mkpath(sysfs.path("chip0"));
        sysfs.write("chip0/label", "gpio-sim-A\n");
        sysfs.write("chip0/ngpio", "32\n");
    }
    LineChoice choice;
    // A notice is not a refusal: the choice succeeds on all three kernels, with the same default
    // lines.
    QVERIFY2(choice.choose({}, {}), qPrintable(choice.error()));
    QCOMPARE(choice.lines(), span(1, 24));
    // Any text starts with an empty one, so the case without a notice needs an exact comparison;
    // the prefix check would pass whatever was said.
    if (notice.isEmpty())
        QCOMPARE(choice.notice(), QString());
    else
        QVERIFY2(choice.notice().startsWith(notice), qPrintable(choice.notice()));
    QVERIFY(!choice.notice().contains('\n'));
}

GPIO_TEST_MAIN(tst_LineConfig)
#include "tst_lineconfig.moc"
