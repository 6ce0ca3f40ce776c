// The recorder behind --record: the header at the first binding, changes
// and repeats, the file flushed within a second, a storm written as it
// comes (in little memory), an end without a binding, files refused, a
// failed write that stops it, and the widgets' reports.

#include "sysfsfixture.h"

#include "gpioinput.h"
#include "gpiooutput.h"
#include "recorder.h"
#include "togglebp.h"
#include "vcdreader.h"

#include <QTemporaryDir>
#include <QWidget>

#include <cerrno>

#include <sys/stat.h>

namespace {

// On failure the result is an empty VcdFile and the reason is in error, so callers pass an empty
// string and check it before they look at the file. A parse that fails halfway is reset too, so no
// partial recording is compared by mistake.
VcdFile readBack(const QString &path, QString *error)
{
    VcdFile file;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        *error = QStringLiteral("cannot open %1").arg(path);
    else if (!file.parse(in.readAll(), error))
        file = VcdFile();
    return file;
}

// A signal's values in order, as "x01".
QString values(const VcdFile &file, const QString &signal)
{
    // Index 0 is the signal's initial value, so a lamp that reads 0 and then 1 gives "x01".
    QString text;
    for (const VcdEdge &edge : file.edges(signal))
        text += QLatin1Char(edge.value);
    return text;
}

// A missing or unreadable file gives the same empty array as an empty one, so an empty result does
// not prove that the file exists.
QByteArray contents(const QString &path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

} // namespace

class tst_Recorder : public QObject
{
    Q_OBJECT

private slots:
    void headerAtFirstBinding();
    void signalNames_data();
    void signalNames();
    void changesAndRepeats();
    void flushedWithinASecond();
    void stormWrittenAsItComes();
    void endWithoutBinding();
    void refusals_data();
    void refusals();
    void failedWriteStops_data();
    void failedWriteStops();
    void widgetsReport();

private:
    // Shared by the tests, so each takes a file name of its own: start() without overwrite refuses
    // a path that already exists.
    QTemporaryDir dir;
};

// Every line of the plan is declared, once, in binder order: lamps, then
// buttons with their direction; nothing is written before the first binding.
void tst_Recorder::headerAtFirstBinding()
{
    const QString path = dir.filePath(QStringLiteral("header.vcd"));
    Recorder recorder({5, 6, 5, 17, 17, 21}, 3);
    QVERIFY2(recorder.start(path, false), qPrintable(recorder.error()));
    QCOMPARE(LineTrace::current(), static_cast<LineTrace *>(&recorder));
    recorder.flush();
    QCOMPARE(contents(path), QByteArray());

    recorder.bound(LineTrace::Lamp, 5);
    recorder.flush();
    QString error;
    const VcdFile file = readBack(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList declared;
    QSet<QByteArray> codes;
    for (const VcdVariable &variable : file.variables) {
        declared << variable.path();
        codes.insert(variable.code);
    }
    QCOMPARE(declared, (QStringList {"lamp5/gpio5", "lamp6/gpio6", "button17/gpio17", "button17/gpio17_dir",
                                     "button21/gpio21", "button21/gpio21_dir"}));
    QCOMPARE(codes.size(), declared.size());
    QCOMPARE(file.unitUs, 1.0);
    QVERIFY(!file.date.isEmpty());
    QVERIFY(file.comments.join(QLatin1Char(' ')).contains(QLatin1String("on the monotonic clock")));
    // Unknown until bound.
    QCOMPARE(file.changes.size(), declared.size());
    for (const VcdChange &change : file.changes) {
        QCOMPARE(change.time, qint64(0));
        QCOMPARE(change.value, 'x');
        QVERIFY(change.initial);
    }
}

// Signals are called after the lines' names where the board names them,
// and no two share a name once a viewer flattens the scopes.
void tst_Recorder::signalNames_data()
{
    QTest::addColumn<QVector<int>>("lines");   // two lamps, then buttons
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("declared");

    QTest::newRow("named") << QVector<int> {516, 517, 529} << QStringList {"GPIO4", "GPIO5", "GPIO17"}
        << QStringList {"lamp516/GPIO4", "lamp517/GPIO5", "button529/GPIO17", "button529/GPIO17_dir"};
    QTest::newRow("some named") << QVector<int> {516, 517, 529} << QStringList {"", "GPIO5"}
        << QStringList {"lamp516/gpio516", "lamp517/GPIO5", "button529/gpio529", "button529/gpio529_dir"};
    QTest::newRow("blanks and slashes") << QVector<int> {1, 2, 3} << QStringList {"PWR LED", "a/b", "SD.CLK"}
        << QStringList {"lamp1/PWR_LED", "lamp2/a_b", "button3/SD_CLK", "button3/SD_CLK_dir"};
    QTest::newRow("two lines named alike") << QVector<int> {1, 2, 3} << QStringList {"LED", "LED", "LED"}
        << QStringList {"lamp1/LED", "lamp2/gpio2", "button3/gpio3", "button3/gpio3_dir"};
    QTest::newRow("a name that is another line's number") << QVector<int> {1, 2, 3}
        << QStringList {"gpio2", "", ""}
        << QStringList {"lamp1/gpio2", "lamp2/gpio2_", "button3/gpio3", "button3/gpio3_dir"};
}

void tst_Recorder::signalNames()
{
    QFETCH(QVector<int>, lines);
    QFETCH(QStringList, names);
    QFETCH(QStringList, declared);

    const QString path = dir.filePath(QStringLiteral("names.vcd"));
    Recorder recorder(lines, names, 2);
    QVERIFY2(recorder.start(path, true), qPrintable(recorder.error()));
    recorder.bound(LineTrace::Lamp, lines.first());
    recorder.flush();
    QString error;
    const VcdFile file = readBack(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList paths;
    QSet<QString> flattened;
    for (const VcdVariable &variable : file.variables) {
        paths << variable.path();
        flattened.insert(variable.name);
    }
    QCOMPARE(paths, declared);
    QCOMPARE(flattened.size(), paths.size());
    recorder.finish();
}

void tst_Recorder::changesAndRepeats()
{
    const QString path = dir.filePath(QStringLiteral("changes.vcd"));
    QElapsedTimer clock;
    {
        Recorder recorder({5, 17}, 1);
        QVERIFY2(recorder.start(path, false), qPrintable(recorder.error()));
        clock.start();
        recorder.bound(LineTrace::Lamp, 5);
        recorder.lampRead(5, 0);
        recorder.lampRead(5, 0);
        QTest::qWait(5);
        recorder.lampRead(5, 1);
        recorder.buttonDirection(17, true);
        recorder.buttonWrote(17, 0);
        recorder.buttonWrote(17, 1);
        recorder.buttonDirection(17, false);
        recorder.buttonDirection(17, true);
        recorder.buttonWrote(17, 1);
        // Lines it was not told of, and reports of the wrong kind.
        recorder.lampRead(6, 1);
        recorder.buttonWrote(5, 1);
        recorder.lampRead(17, 0);
    }
    const qint64 elapsedUs = clock.nsecsElapsed() / 1000;
    QString error;
    const VcdFile file = readBack(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(values(file, QStringLiteral("lamp5/gpio5")), QStringLiteral("x01"));
    QCOMPARE(values(file, QStringLiteral("button17/gpio17")), QStringLiteral("x01"));
    QCOMPARE(values(file, QStringLiteral("button17/gpio17_dir")), QStringLiteral("x101"));
    QCOMPARE(file.variables.size(), 3);
    // Each change once, at the time it was told, within the run.
    QCOMPARE(file.changes.size(), 3 + 2 + 2 + 3);
    const QList<VcdEdge> lamp = file.edges(QStringLiteral("lamp5/gpio5"));
    QVERIFY2(lamp.at(2).us - lamp.at(1).us >= 5000, qPrintable(QString::number(lamp.at(2).us - lamp.at(1).us)));
    QVERIFY(file.endTime >= file.changes.last().time);
    QVERIFY(file.endTime <= elapsedUs + 1000000);
    QCOMPARE(LineTrace::current(), nullptr);
}

void tst_Recorder::flushedWithinASecond()
{
    const QString path = dir.filePath(QStringLiteral("flushed.vcd"));
    Recorder recorder({5}, 1);
    QVERIFY2(recorder.start(path, false), qPrintable(recorder.error()));
    recorder.bound(LineTrace::Lamp, 5);
    // Nothing calls flush() here: the header has to reach the file while the event loop runs. The
    // change that follows is then read back before the loop turns again.
    QTRY_VERIFY_WITH_TIMEOUT(!contents(path).isEmpty(), 1000);
    recorder.lampRead(5, 1);
    // In memory for now: changes go out together, not one write each.
    const QByteArray before = contents(path);
    // A VCD scalar change is the value followed directly by the signal's code, and the only signal
    // here has the code "!".
    QVERIFY(!before.contains("\n1!"));
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(contents(path).contains("\n1!\n"), 1000);
    QVERIFY2(clock.elapsed() >= 100, qPrintable(QString::number(clock.elapsed())));
}

// A program that toggles a lamp's line in a loop fills memory no further
// than a few tens of kilobytes.
void tst_Recorder::stormWrittenAsItComes()
{
    const QString path = dir.filePath(QStringLiteral("storm.vcd"));
    Recorder recorder({5}, 1);
    QVERIFY2(recorder.start(path, false), qPrintable(recorder.error()));
    // The loop never returns to the event loop and never flushes, so whatever is in the file
    // afterwards was written from within the reports themselves. Alternating 0 and 1 makes each
    // one a real change.
    for (int i = 0; i < 20000; ++i)
        recorder.lampRead(5, i % 2);
    const qint64 written = contents(path).size();
    QVERIFY2(written >= 64 * 1024, qPrintable(QString::number(written)));
}

void tst_Recorder::endWithoutBinding()
{
    const QString path = dir.filePath(QStringLiteral("unbound.vcd"));
    {
        Recorder recorder({5, 17}, 1);
        QVERIFY2(recorder.start(path, false), qPrintable(recorder.error()));
    }
    QString error;
    const VcdFile file = readBack(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(file.variables.size(), 3);
    QCOMPARE(values(file, QStringLiteral("lamp5/gpio5")), QStringLiteral("x"));
}

void tst_Recorder::refusals_data()
{
    QTest::addColumn<QString>("name");      // in a directory holding old.vcd, dangling.vcd, pipe and sub/
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QString>("refusal");   // empty: started

    QTest::newRow("new file") << "new.vcd" << false << QString();
    QTest::newRow("existing file") << "old.vcd" << false << "--record: \"PATH\" exists (--force overwrites it)";
    QTest::newRow("existing file, overwrite") << "old.vcd" << true << QString();
    // An existence test that follows links would miss this one, and opening it would create the
    // target, "nowhere".
    QTest::newRow("dangling link") << "dangling.vcd" << false << "--record: \"PATH\" exists (--force overwrites it)";
    QTest::newRow("directory") << "sub" << false << "--record: \"PATH\" is a directory";
    QTest::newRow("directory, overwrite") << "sub" << true << "--record: \"PATH\" is a directory";
    QTest::newRow("no such directory") << "none/new.vcd" << false
                                       << "--record: cannot write \"PATH\": No such file or directory";
    QTest::newRow("a device") << "/dev/null" << false << QString();
    // A plain open for writing blocks on a FIFO until a reader comes, so this row would hang
    // instead of failing if the recorder opened it that way.
    QTest::newRow("a pipe no program reads") << "pipe" << false << "--record: \"PATH\" is a pipe that no program reads";
}

void tst_Recorder::refusals()
{
    QFETCH(QString, name);
    QFETCH(bool, overwrite);
    QFETCH(QString, refusal);

    // A new directory for each row, so an overwrite in one cannot affect the next.
    QTemporaryDir files;
    QVERIFY(files.isValid());
    QVERIFY(QDir(files.path()).mkdir(QStringLiteral("sub")));
    {
        QFile old(files.filePath(QStringLiteral("old.vcd")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier recording\n");
    }
    QVERIFY(QFile::link(files.filePath(QStringLiteral("nowhere")), files.filePath(QStringLiteral("dangling.vcd"))));
    QCOMPARE(::mkfifo(QFile::encodeName(files.filePath(QStringLiteral("pipe"))).constData(), 0600), 0);
    const QString path = name.startsWith(QLatin1Char('/')) ? name : files.filePath(name);
    refusal.replace(QLatin1String("PATH"), path);

    Recorder recorder({5}, 1);
    QCOMPARE(recorder.start(path, overwrite), refusal.isEmpty());
    QCOMPARE(recorder.error(), refusal);
    QCOMPARE(recorder.recording(), refusal.isEmpty());
    QCOMPARE(LineTrace::current(), refusal.isEmpty() ? static_cast<LineTrace *>(&recorder) : nullptr);
    // A started recording is still empty, since no line is bound yet; for old.vcd this also shows
    // that the earlier content was cut. The device has no meaningful size and is left out.
    if (refusal.isEmpty() && QFileInfo(path).isFile())
        QCOMPARE(QFileInfo(path).size(), qint64(0));
    // The old file may change only in the row that overwrites it, so a refusal must come before
    // any truncation.
    if (!refusal.isEmpty() || name != QLatin1String("old.vcd"))
        QCOMPARE(contents(files.filePath(QStringLiteral("old.vcd"))), QByteArray("an earlier recording\n"));
    QVERIFY(!QFileInfo::exists(files.filePath(QStringLiteral("nowhere"))));
}

void tst_Recorder::failedWriteStops_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("reason");

    // Linux lets this device be opened and fails each write with ENOSPC, so start() succeeds and
    // the error appears only at a later write.
    QTest::newRow("disk full") << "/dev/full" << false << "cannot write \"/dev/full\": No space left on device";
    QTest::newRow("file removed") << "removed.vcd" << true << "\"PATH\" was removed";
}

// One line, and the widgets report to nobody from then on.
void tst_Recorder::failedWriteStops()
{
    QFETCH(QString, path);
    QFETCH(bool, removed);
    QFETCH(QString, reason);
    if (!path.startsWith(QLatin1Char('/')))
        path = dir.filePath(path);
    reason.replace(QLatin1String("PATH"), path);

    Recorder recorder({5}, 1);
    QVERIFY2(recorder.start(path, false), qPrintable(recorder.error()));
    StderrCapture errors;
    recorder.bound(LineTrace::Lamp, 5);
    if (removed) {
        // The header goes out while the file still has its name. After the removal, writes to the
        // open descriptor would still succeed, so a write error alone cannot reveal the loss.
        recorder.flush();
        QVERIFY(QFile::remove(path));
    }
    recorder.lampRead(5, 1);
    recorder.flush();
    QVERIFY(!recorder.recording());
    QCOMPARE(LineTrace::current(), nullptr);
    // Reports after the stop, and time for a timer to fire, must not add a second message.
    recorder.lampRead(5, 0);
    recorder.flush();
    QTest::qWait(600);
    QCOMPARE(errors.lines(),
             QStringList {"gpiopanel: --record: " + reason + "; the recording stops here, the panel goes on"});
}

// What the lamp, the buttons and the guard tell, from a binding on: the
// lamp's reads, the buttons' writes that the line took, the guard's answer.
void tst_Recorder::widgetsReport()
{
    SysfsFixture sysfs;
    sysfs.addLine(5, "1\n");
    sysfs.addLine(17);
    sysfs.addLine(21);
    const QString path = dir.filePath(QStringLiteral("widgets.vcd"));
    {
        Recorder recorder({5, 17, 21}, 1);
        QVERIFY2(recorder.start(path, false), qPrintable(recorder.error()));
        QWidget parent;
        GpioInput lamp(&parent);
        GpioOutput momentary(&parent);
        ToggleBp latching(&parent);
        lamp.setGpio(5);
        momentary.setGpio(17);
        latching.setGpio(21);

        sysfs.write("gpio5/value", "0");
        QTRY_COMPARE(lamp.styleSheet().contains(QLatin1String("gray")), true);
        QTest::mouseClick(&momentary, Qt::LeftButton);
        QTRY_COMPARE(sysfs.read("gpio17/value"), QByteArray("0"));
        QTest::mouseClick(&latching, Qt::LeftButton);
        sysfs.write("gpio21/direction", "in\n");
        // The guard: an output at the level shown, high, in one write.
        QTRY_COMPARE(sysfs.firstLine("gpio21/direction"), QByteArray("high"));
        QTest::qWait(100);
        // A write the kernel refuses is not in the recording.
        SysfsJournal journal(sysfs);
        journal.refuse(QStringLiteral("gpio21/value"), EIO);
        QTest::mouseClick(&latching, Qt::LeftButton);
        QCOMPARE(journal.summary(QStringLiteral("gpio21/value")), QStringList {"gpio21/value=0"});
    }
    QString error;
    const VcdFile file = readBack(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(values(file, QStringLiteral("lamp5/gpio5")), QStringLiteral("x10"));
    QCOMPARE(values(file, QStringLiteral("button17/gpio17")), QStringLiteral("x010"));
    QCOMPARE(values(file, QStringLiteral("button17/gpio17_dir")), QStringLiteral("x1"));
    QCOMPARE(values(file, QStringLiteral("button21/gpio21")), QStringLiteral("x01"));
    QCOMPARE(values(file, QStringLiteral("button21/gpio21_dir")), QStringLiteral("x101"));
    const QList<VcdEdge> pulse = file.edges(QStringLiteral("button17/gpio17"));
    // The pulse timer starts just before the rising write, which is stamped
    // once made: a slow write (some ms under qemu-user on a busy machine)
    // shortens the pulse recorded. A stamp in the wrong unit is still caught.
    const double width = (pulse.at(3).us - pulse.at(2).us) / 1000.0;
    QVERIFY2(width >= 85 && width < 170, qPrintable(QString::number(width)));
}

GPIO_TEST_MAIN(tst_Recorder)
#include "tst_recorder.moc"
