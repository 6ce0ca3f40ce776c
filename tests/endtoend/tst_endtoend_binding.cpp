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
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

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

// Starts gpioset holding the offset at 1 and waits until gpiolib lists the
// line (the sysfs number `line`) as requested by it. True once it holds the
// line, or once it has ended (it cannot, and *said has its words); false
// when it is not installed.
bool holdWithGpioset(testrig::Process *holder, const QString &device, int offset, int line, QString *said)
{
    QProcess version;
    version.start(QStringLiteral("gpioset"), {QStringLiteral("--version")});
    if (!version.waitForFinished(10000) || version.exitCode() != 0) {
        *said = QStringLiteral("gpioset is not installed (Debian package gpiod; kernelrig setup installs it)");
        return false;
    }
    // libgpiod 1 holds the line until a signal only when told to; 2 holds
    // it until it is ended, and names the chip with --chip.
    const QString value = QStringLiteral("%1=1").arg(offset);
    const QStringList arguments = version.readAllStandardOutput().contains(" v1.")
        ? QStringList {QStringLiteral("--mode=signal"), device, value}
        : QStringList {QStringLiteral("--chip"), device, value};
    holder->setMergedErrors(true);
    if (!startProcess(*holder, QStringLiteral("gpioset"), arguments, QProcessEnvironment::systemEnvironment(), said))
        return false;
    const QString used = QStringLiteral("gpio-%1 (").arg(line);
    (void)QTest::qWaitFor([&] {
        if (!holder->running())
            return true;
        QFile debug(QStringLiteral("/sys/kernel/debug/gpio"));
        if (!debug.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &entry : debug.readAll().split('\n'))
            if (QString::fromLatin1(entry).contains(used) && entry.contains("gpioset"))
                return true;
        return false;
    }, 20000);
    *said = QString::fromStdString(holder->output()).trimmed();
    return true;
}

// Requests the offset as an output at 1 through the character device's
// second interface, as libgpiod 2 does; the descriptor holds the line until
// it is closed. -1 and *why when the kernel refuses.
int requestLine(const QString &device, int offset, QString *why)
{
    const int chip = ::open(QFile::encodeName(device).constData(), O_RDWR | O_CLOEXEC);
    if (chip < 0) {
        *why = QStringLiteral("cannot open %1: %2").arg(device, QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    gpio_v2_line_request request {};
    request.offsets[0] = __u32(offset);
    request.num_lines = 1;
    std::strncpy(request.consumer, "tst_endtoend_binding", sizeof request.consumer - 1);
    request.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    request.config.num_attrs = 1;
    request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    request.config.attrs[0].attr.values = 1;
    request.config.attrs[0].mask = 1;
    const int answer = ::ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &request);
    const int error = errno;
    ::close(chip);
    if (answer < 0) {
        *why = QStringLiteral("the request of offset %1 on %2 was refused: %3")
                   .arg(offset).arg(device, QString::fromLocal8Bit(std::strerror(error)));
        return -1;
    }
    return request.fd;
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
    void heldLineIsNamed();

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
    QString why;
    QVERIFY2(PanelRig::release(rig, &why), qPrintable(why));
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
    // is exported already), the direction (a lamp's: an output at the level
    // it read, high or low, in one write; a button's: out, which starts the
    // line low), both (refused: the line is an output by then), and the
    // level.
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
            dir + QStringLiteral("direction %1 ok").arg(widget > 16 ? "out" : high.contains(line) ? "high" : "low"),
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

// A line another program holds through the GPIO character device: the
// kernel refuses its export (EBUSY), as it refuses that of a line exported
// before, but its files never appear. The panel says once which line and
// why; the lines it prints for the failed accesses stay as they are. On
// the kernel gpiod's gpioset holds the line (or, where its libgpiod is too
// old for the kernel, a request of the test's own); the board is told to.
void tst_EndToEndBinding::heldLineIsNamed()
{
    const int widget = 5;
    testrig::Process holder;
    auto release = qScopeGuard([&holder] { holder.end(10000); });
    int request = -1;
    auto unrequest = qScopeGuard([&request] {
        if (request >= 0)
            ::close(request);
    });
    if (PanelRig::backend() == PanelRig::Kernel) {
        QVERIFY2(rig->startChip(), qPrintable(rig->error()));
        ChipDriver driver;
        QString why;
        QVERIFY2(driver.attach(rig->mountPoint(), rig->chip(), &why), qPrintable(why));
        QString said;
        QVERIFY2(holdWithGpioset(&holder, driver.characterDevice(), widget, rig->chip().panelLine(widget), &said),
                 qPrintable(said));
        if (!holder.running()) {
            // libgpiod 1 (Debian 12's gpiod) speaks only the first version
            // of the character device's interface, which 7.x no longer has.
            qInfo("gpioset could not hold the line (%s): held through the character device's "
                  "second interface instead", qPrintable(said));
            request = requestLine(driver.characterDevice(), widget, &why);
            QVERIFY2(request >= 0, qPrintable(why));
        }
    } else {
        // The chip startChip() serves, with the line held.
        QVERIFY2(rig->startBoard({QStringLiteral("--base"), QStringLiteral("512"), QStringLiteral("--lines"),
                                  QStringLiteral("32"), QStringLiteral("--label"), QStringLiteral("gpio-mockup-A"),
                                  QStringLiteral("--requested"), QString::number(512 + widget)}),
                 qPrintable(rig->error()));
    }
    QVERIFY2(rig->startDisplay(), qPrintable(rig->error()));
    const TestChip chip = rig->chip();
    const int line = chip.panelLine(widget);

    const int from = rig->journal().size();
    QVERIFY2(rig->startPanel(chip.panelArguments()), qPrintable(rig->error()));
    QVERIFY2(waitForBinding(from), qPrintable(QString::fromLocal8Bit(rig->panelErrors())));
    const QList<BoardWrite> writes = writesTo(rig->journal(), from, line);
    QCOMPARE(writes.size(), 1);
    QCOMPARE(describe(writes.first()), QStringLiteral("export %1 EBUSY").arg(line));
    QCOMPARE(rig->read(QStringLiteral("gpio%1/value").arg(line)), QByteArray("(cannot open gpio") + QByteArray::number(line) + "/value)");

    // The held line's part of standard error: the added line first, then
    // what the binding's accesses print, as specified.
    const QString failedRead = QStringLiteral("GPIO: read failed to open file : No such file or directory");
    const QString failedWrite = QStringLiteral("GPIO: write failed to open file : No such file or directory");
    const QStringList expected {
        QStringLiteral("gpiopanel: line %1 is held by another program or a driver: the kernel refused its "
                       "export (Device or resource busy)").arg(line),
        failedRead, failedWrite, failedWrite, failedWrite,
        QStringLiteral("value changed broche  %1").arg(line), failedRead,
    };
    QStringList reported;
    const QString before = QStringLiteral("value changed broche  %1").arg(chip.panelLine(widget - 1));
    const QString after = QStringLiteral("GPIO: write failed to write file /sys/class/gpio/gpio%1/edge: Input/output error")
                              .arg(chip.panelLine(widget + 1));
    QTRY_VERIFY_WITH_TIMEOUT((reported = QString::fromLocal8Bit(rig->panelErrors()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)).contains(after), 10000);
    const int start = reported.indexOf(before) + 1;
    QVERIFY2(start > 0, qPrintable(reported.join(QLatin1Char('\n'))));
    QCOMPARE(reported.mid(start, reported.indexOf(after) - start), expected);
    QCOMPARE(reported.filter(QStringLiteral("gpiopanel:")).size(), 1);
}

PANELRIG_TEST_MAIN(tst_EndToEndBinding, testrig::NeedsBoard | testrig::NeedsDisplay)
#include "tst_endtoend_binding.moc"
