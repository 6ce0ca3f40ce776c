// Lines by the names the kernel gives them, on the kernel rig's simulated
// chip, whose lines its set-up names (gpio-sim through configfs: GPIO0 to
// GPIO31; gpio-mockup with gpio_mockup_named_lines: LABEL-0 to LABEL-31):
// --list-chips lists each line's name and user, --json the same; --lines
// binds lines by their names; a name on no chip and a line another program
// holds are refused with one line and exit 2, before anything is written.
// The emulated board serves no character device, so this suite runs in the
// kernel rig only.

#include "testchip.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const QString classDir = QStringLiteral("/sys/class/gpio");
const int heldOffset = 14;
const QList<int> boundOffsets {4, 5, 6, 7, 17};

struct Run
{
    int status = -1;
    QString output;
    QString errors;
};

// The tests' build of the panel, reading the kernel's character devices.
Run panel(const QStringList &arguments, int timeout = 10000)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GPIOPANEL_TEST_DEVICE_DIR"), QStringLiteral("/dev"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(GPIOPANEL_BINARY), arguments);
    Run run;
    if (!process.waitForFinished(timeout) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = process.exitCode();
    run.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

QStringList exportedLines()
{
    return QDir(classDir).entryList({QStringLiteral("gpio[0-9]*")}, QDir::AllEntries | QDir::NoDotAndDotDot);
}

// Read anew each time, as a poll must.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void unexport(int line)
{
    QFile file(classDir + QStringLiteral("/unexport"));
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray::number(line));
}

} // namespace

class tst_EndToEndNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void listsNamesAndUsers();
    void listsAsJson();
    void bindsByName_data();
    void bindsByName();
    void refusals_data();
    void refusals();

private:
    QString name(int offset) const
    {
        return simulator == QLatin1String("gpio-sim") ? QStringLiteral("GPIO%1").arg(offset)
                                                      : QStringLiteral("%1-%2").arg(chip.label).arg(offset);
    }

    TestChip chip;
    QString simulator;
    QString device;
    int held = -1;
    // What the suites before this one left exported, as the panel leaves
    // its lines.
    QStringList before;   // the line request of another program, as a driver's
};

void tst_EndToEndNames::initTestCase()
{
    QString error;
    QVERIFY2(TestChip::find(classDir, kernelRigChipLabel(ChipBase::Dynamic), &chip, &error), qPrintable(error));
    QVERIFY2(chip.hasLegacy(), "the rig's chip has no legacy numbers");
    ChipDriver driver;
    QVERIFY2(driver.attach(classDir, chip, &error), qPrintable(error));
    simulator = driver.simulator();
    device = driver.characterDevice();
    // The lines this suite binds or holds, free of what other suites left.
    for (const int offset : boundOffsets)
        unexport(chip.line(offset));
    unexport(chip.line(heldOffset));
    before = exportedLines();

    // Held as a driver would hold it: requested, with a consumer.
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY2(fd >= 0, qPrintable(device + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno))));
    gpio_v2_line_request request;
    std::memset(&request, 0, sizeof request);
    request.offsets[0] = heldOffset;
    request.num_lines = 1;
    std::strcpy(request.consumer, "serial");
    request.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    const int requested = ::ioctl(fd, GPIO_V2_GET_LINE_IOCTL, &request);
    ::close(fd);
    QVERIFY2(requested == 0, std::strerror(errno));
    held = request.fd;
}

// The panel leaves its lines exported; a failed test too.
void tst_EndToEndNames::cleanup()
{
    for (const int offset : boundOffsets)
        unexport(chip.line(offset));
}

void tst_EndToEndNames::cleanupTestCase()
{
    if (held >= 0)
        ::close(held);
}

void tst_EndToEndNames::listsNamesAndUsers()
{
    const Run run = panel({QStringLiteral("--list-chips")});
    QCOMPARE(run.status, 0);
    const QStringList lines = run.output.split(QLatin1Char('\n'));
    int at = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(chip.entry + QLatin1Char(' ')))
            at = i;
    }
    QVERIFY2(at >= 0, qPrintable(run.output));
    QVERIFY2(lines.size() > at + chip.ngpio, qPrintable(run.output));
    for (int offset = 0; offset < chip.ngpio; ++offset) {
        QString expected = QStringLiteral("  %1: %2 (%3)").arg(offset).arg(name(offset)).arg(chip.line(offset));
        if (offset == heldOffset)
            expected += QStringLiteral(": used by \"serial\", output");
        QCOMPARE(lines.at(at + 1 + offset), expected);
    }
}

void tst_EndToEndNames::listsAsJson()
{
    const Run run = panel({QStringLiteral("--list-chips"), QStringLiteral("--json")});
    QCOMPARE(run.status, 0);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.output.toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QJsonObject found;
    for (const QJsonValue &value : document.object().value(QStringLiteral("chips")).toArray()) {
        if (value.toObject().value(QStringLiteral("name")).toString() == chip.entry)
            found = value.toObject();
    }
    QVERIFY2(!found.isEmpty(), qPrintable(run.output));
    QCOMPARE(found.value(QStringLiteral("device")).toString(), device);
    const QJsonArray lines = found.value(QStringLiteral("lines")).toArray();
    QCOMPARE(lines.size(), chip.ngpio);
    const QJsonObject heldLine = lines.at(heldOffset).toObject();
    QCOMPARE(heldLine.value(QStringLiteral("name")).toString(), name(heldOffset));
    QCOMPARE(heldLine.value(QStringLiteral("number")).toInt(), chip.line(heldOffset));
    QCOMPARE(heldLine.value(QStringLiteral("consumer")).toString(), QStringLiteral("serial"));
    QCOMPARE(heldLine.value(QStringLiteral("used")).toBool(), true);
    QCOMPARE(heldLine.value(QStringLiteral("output")).toBool(), true);
    QCOMPARE(lines.at(3).toObject().value(QStringLiteral("used")).toBool(), false);
}

void tst_EndToEndNames::bindsByName_data()
{
    QTest::addColumn<QList<int>>("offsets");   // named in --lines, in order
    QTest::addColumn<bool>("range");           // as one range of names

    QTest::newRow("two names") << QList<int> {4, 17} << false;
    QTest::newRow("a range of names") << QList<int> {5, 6, 7} << true;
}

// The panel binds the named lines: each is exported, and a lamp's line is
// an output at the level it read.
void tst_EndToEndNames::bindsByName()
{
    QFETCH(QList<int>, offsets);
    QFETCH(bool, range);

    QStringList names;
    for (const int offset : offsets)
        names << name(offset);
    const QString list = range ? name(offsets.first()) + QLatin1Char('-') + name(offsets.last())
                               : names.join(QLatin1Char(','));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GPIOPANEL_TEST_DEVICE_DIR"), QStringLiteral("/dev"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(GPIOPANEL_BINARY), {QStringLiteral("--lines"), list});
    QVERIFY(process.waitForStarted());
    for (const int offset : offsets) {
        const QString direction = QStringLiteral("%1/gpio%2/direction").arg(classDir).arg(chip.line(offset));
        QTRY_COMPARE_WITH_TIMEOUT(contents(direction), QByteArray("out\n"), 20000);
    }
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
}

void tst_EndToEndNames::refusals_data()
{
    QTest::addColumn<QString>("list");   // {N}: the name of offset N
    QTest::addColumn<QString>("error");

    QTest::newRow("no such name") << "{4},NO_SUCH_LINE"
        << "gpiopanel: --lines: no line is named \"NO_SUCH_LINE\" on any GPIO chip here\n";
    QTest::newRow("a line a driver holds") << "{4},{14}"
        << "gpiopanel: --lines: \"{14}\" (offset 14 of {chip}) is used by \"serial\"; the panel does not drive "
           "or watch a line that a driver holds\n";
}

void tst_EndToEndNames::refusals()
{
    QFETCH(QString, list);
    QFETCH(QString, error);
    for (const int offset : {4, heldOffset}) {
        list.replace(QStringLiteral("{%1}").arg(offset), name(offset));
        error.replace(QStringLiteral("{%1}").arg(offset), name(offset));
    }
    error.replace(QStringLiteral("{chip}"), chip.entry);

    const Run run = panel({QStringLiteral("--lines"), list});
    QCOMPARE(run.status, 2);
    QCOMPARE(run.errors, error);
    QCOMPARE(run.output, QString());
    QCOMPARE(exportedLines(), before);
}

int main(int argc, char **argv)
{
    // Names come from a kernel's character devices: the emulated board has
    // none.
    if (qgetenv("GPIOPANEL_BACKEND") != "kernel") {
        std::fputs("SKIP: line names come from the kernel's GPIO character devices; this suite runs in the "
                   "kernel rig\n", stderr);
        return 4;
    }
    QCoreApplication application(argc, argv);
    tst_EndToEndNames test;
    // QtTest's status is the number of failed tests: four failures must not
    // read as a skip where the kernel rig reports it.
    const int failed = QTest::qExec(&test, argc, argv);
    return failed == 4 ? 5 : failed;
}

#include "tst_endtoend_names.moc"
