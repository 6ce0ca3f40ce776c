// The lamp (GpioInput): unbound, its binding (on plain files and on the
// kernel model), its round shape, following outside writes, a second
// binding refused, its style kept while the level stays, and no file left
// open.

#include "kernelchip.h"
#include "sysfsfixture.h"

#include "gpioinput.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QSignalSpy>
#include <QWidget>

#include <memory>

namespace {

QString lampStyle(const char *colour, int radius)
{
    return QString("background-color: %1;border-style: solid;border-color: black;"
                   "border-width: 2px;border-radius: %2px;").arg(colour).arg(radius);
}

const QString red = lampStyle("red", 15);
const QString gray = lampStyle("gray", 15);

// Counts the restyles (style changes) and repaints a widget goes through.
class RestyleCounter : public QObject
{
public:
    explicit RestyleCounter(QWidget *widget) { widget->installEventFilter(this); }
    int restyles = 0;
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::StyleChange)
            ++restyles;
        else if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Opens the lamp's watcher to the tests, to count its notifications.
class Lamp : public GpioInput
{
public:
    using GpioInput::GpioInput;
    QFileSystemWatcher &lineWatcher() { return watcher; }
};

} // namespace

class tst_GpioInput : public QObject
{
    Q_OBJECT

private slots:
    void unboundLamp();
    void binding_data();
    void binding();
    void bindingOnKernel_data();
    void bindingOnKernel();
    void radius_data();
    void radius();
    void followsOutsideWrites();
    void secondBinding_data();
    void secondBinding();
    void negativeLineBindsAgain();
    void unchangedLevelKeepsStyle_data();
    void unchangedLevelKeepsStyle();
    void noFileStaysOpen();
};

void tst_GpioInput::unboundLamp()
{
    SysfsFixture sysfs;
    SysfsJournal journal(sysfs);
    MessageLog log;
    QWidget parent;
    GpioInput lamp(&parent);

    QVERIFY(!lamp.isEnabled());
    QCOMPARE(lamp.styleSheet(), QString());

    // Only a binding connects the lamp to a line: before it, a change
    // notification or a click has nothing to read.
    QVERIFY(QMetaObject::invokeMethod(&lamp, "valueChanged"));
    lamp.setEnabled(true);
    QTest::mouseClick(&lamp, Qt::LeftButton);
    QCOMPARE(lamp.styleSheet(), QString());
    QCOMPARE(log.lines(), QStringList());
    QCOMPARE(journal.summary(), QStringList());
}

void tst_GpioInput::binding_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("activeLow");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QString>("writtenBack");
    QTest::addColumn<QString>("style");

    // The direction makes the line an output at the level it reads, so a
    // line held high is never driven low on the way.
    QTest::newRow("line high") << QByteArray("1\n") << QByteArray() << "high" << "1" << red;
    QTest::newRow("line low") << QByteArray("0\n") << QByteArray() << "low" << "0" << gray;
    // The direction takes the raw level: on an inverted line, the other one.
    QTest::newRow("inverted line high") << QByteArray("1\n") << QByteArray("1\n") << "low" << "1" << red;
    QTest::newRow("inverted line low") << QByteArray("0\n") << QByteArray("1\n") << "high" << "0" << gray;
    QTest::newRow("not inverted") << QByteArray("1\n") << QByteArray("0\n") << "high" << "1" << red;
    // What the kernel never gives, and the lamp takes for high.
    QTest::newRow("empty value") << QByteArray() << QByteArray() << "high" << "1" << red;
}

void tst_GpioInput::binding()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, activeLow);
    QFETCH(QString, direction);
    QFETCH(QString, writtenBack);
    QFETCH(QString, style);

    SysfsFixture sysfs;
    sysfs.addLine(5, before);
    if (!activeLow.isEmpty())
        sysfs.write("gpio5/active_low", activeLow);
    SysfsJournal journal(sysfs);
    StderrCapture errors;
    MessageLog log;
    QWidget parent;
    GpioInput lamp(&parent);

    lamp.setGpio(5);

    QCOMPARE(journal.summary(), (QStringList { "export=5", "gpio5/direction=" + direction,
                                               "gpio5/edge=both", "gpio5/value=" + writtenBack }));
    // A line without active_low is read quietly as not inverted.
    QCOMPARE(errors.lines(), QStringList());
    const QVector<SysfsWrite> writes = journal.writes();
    QVERIFY2(writes.at(1).ms - writes.at(0).ms >= 250, "configured before the export settled");
    QCOMPARE(lamp.text(), QString("5"));
    QCOMPARE(lamp.styleSheet(), style);
    // The write-back happens before the watch is set: one line, from the
    // lamp's first look at its line.
    QCOMPARE(log.lines(), QStringList { "value changed broche  5" });
    QTest::qWait(100);
    QCOMPARE(log.lines().size(), 1);
}

void tst_GpioInput::bindingOnKernel_data()
{
    QTest::addColumn<bool>("exported");   // by another program, before
    QTest::addColumn<bool>("inverted");   // active_low, set by that program
    QTest::addColumn<bool>("level");      // the outside world's, before (the pin's)
    QTest::addColumn<QString>("style");

    QTest::newRow("free line, held high") << false << false << true << red;
    QTest::newRow("free line, held low") << false << false << false << gray;
    // The export is refused with EBUSY, which the binding takes for done.
    QTest::newRow("exported, held high") << true << false << true << red;
    QTest::newRow("exported, held low") << true << false << false << gray;
    // The value reads the other level; the pin keeps its own all the same.
    QTest::newRow("inverted, held high") << true << true << true << gray;
    QTest::newRow("inverted, held low") << true << true << false << red;
}

// On the kernel model, an input the outside world holds at a level: the
// lamp makes it an output at that very level in one write (the pin's: the
// kernel takes high and low below active_low), and writes the value back.
void tst_GpioInput::bindingOnKernel()
{
    QFETCH(bool, exported);
    QFETCH(bool, inverted);
    QFETCH(bool, level);
    QFETCH(QString, style);

    SysfsFixture sysfs;
    KernelChip chip(sysfs, testrig::boardDefaultChip);
    QCOMPARE(chip.write("export", "5"), 0);
    if (inverted)
        QCOMPARE(chip.write("gpio5/active_low", "1"), 0);
    QCOMPARE(chip.drive(5, level), 0);
    if (!exported)
        QCOMPARE(chip.write("unexport", "5"), 0);
    SysfsJournal journal(sysfs);
    StderrCapture errors;
    MessageLog log;
    QWidget parent;
    GpioInput lamp(&parent);

    lamp.setGpio(5);
    const QString shown = level != inverted ? "1" : "0";
    QCOMPARE(journal.summary(), (QStringList { "export=5", QString("gpio5/direction=") + (level ? "high" : "low"),
                                               "gpio5/edge=both", "gpio5/value=" + shown }));
    // The edge is refused: the line is an output by then.
    QCOMPARE(errors.lines(), QStringList {
        "GPIO: write failed to write file /sys/class/gpio/gpio5/edge: Input/output error" });
    QCOMPARE(sysfs.read("gpio5/direction"), QByteArray("out\n"));
    QCOMPARE(sysfs.read("gpio5/edge"), QByteArray("none\n"));
    QCOMPARE(sysfs.read("gpio5/value"), shown.toLatin1() + '\n');
    QCOMPARE(chip.level(5), level);
    QCOMPARE(lamp.styleSheet(), style);
    QCOMPARE(log.lines(), QStringList { "value changed broche  5" });
}

void tst_GpioInput::radius_data()
{
    QTest::addColumn<bool>("child");
    QTest::addColumn<int>("radius");

    // Taken from the size the widget has when it is created.
    QTest::newRow("child widget") << true << 15;
    QTest::newRow("top-level widget") << false << 240;
}

void tst_GpioInput::radius()
{
    QFETCH(bool, child);
    QFETCH(int, radius);

    SysfsFixture sysfs;
    sysfs.addLine(3, "1\n");
    QWidget parent;
    std::unique_ptr<GpioInput> lamp(new GpioInput(child ? &parent : nullptr));
    lamp->setGpio(3);
    QCOMPARE(lamp->styleSheet(), lampStyle("red", radius));
}

void tst_GpioInput::followsOutsideWrites()
{
    SysfsFixture sysfs;
    sysfs.addLine(5, "0\n");
    QWidget parent;
    GpioInput lamp(&parent);
    lamp.setGpio(5);
    MessageLog log;

    sysfs.write("gpio5/value", "1\n");
    QTRY_COMPARE(lamp.styleSheet(), red);
    QVERIFY(log.count("value changed broche  5") >= 1);

    sysfs.write("gpio5/value", "0\n");
    QTRY_COMPARE(lamp.styleSheet(), gray);

    sysfs.write("gpio5/value", "1\n");
    QTRY_COMPARE(lamp.styleSheet(), red);

    // The same level again is still a write to the file: the lamp reads the
    // line anew and logs it, and stays red.
    QTRY_VERIFY(log.count("value changed broche  5") >= 3);
    QTest::qWait(50);
    log.clear();
    sysfs.write("gpio5/value", "1\n");
    QTRY_VERIFY(log.count("value changed broche  5") >= 1);
    QCOMPARE(log.count("value changed broche  5"), log.lines().size());
    QCOMPARE(lamp.styleSheet(), red);
}

void tst_GpioInput::secondBinding_data()
{
    QTest::addColumn<int>("second");

    QTest::newRow("same line") << 5;
    QTest::newRow("other line") << 6;
    QTest::newRow("negative line") << -1;
}

void tst_GpioInput::secondBinding()
{
    QFETCH(int, second);

    SysfsFixture sysfs;
    sysfs.addLine(5, "1\n");
    sysfs.addLine(6, "0\n");
    QWidget parent;
    GpioInput lamp(&parent);
    lamp.setGpio(5);
    SysfsJournal journal(sysfs);
    MessageLog log;

    lamp.setGpio(second);
    QCOMPARE(log.lines(), QStringList { "erreur : gpio deja défini" });
    QCOMPARE(journal.summary(), QStringList());
    QCOMPARE(lamp.text(), QString("5"));
    QCOMPARE(lamp.styleSheet(), red);

    // Still bound to line 5 alone.
    sysfs.write("gpio6/value", "1\n");
    sysfs.write("gpio5/value", "0\n");
    QTRY_COMPARE(lamp.styleSheet(), gray);
    QVERIFY(!log.lines().contains("value changed broche  6"));
}

void tst_GpioInput::negativeLineBindsAgain()
{
    SysfsFixture sysfs;
    // The kernel answers EINVAL to an export of a line it cannot have.
    KernelChip chip(sysfs, testrig::boardDefaultChip);
    SysfsJournal journal(sysfs);
    QWidget parent;
    Lamp lamp(&parent);
    StderrCapture errors;

    // Every file is missing, so the lamp reads high. The number is not
    // refused, and it does not count as bound. The export's wait comes all
    // the same: the binding cannot know the export will never settle.
    QElapsedTimer clock;
    clock.start();
    lamp.setGpio(-3);
    QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(lamp.text(), QString("-3"));
    QCOMPARE(lamp.styleSheet(), red);
    QVERIFY(!errors.lines().isEmpty());

    // Bound again, the lamp writes the level it showed last (high), not the
    // level it reads from the new line.
    journal.clear();
    lamp.setGpio(4);
    QCOMPARE(journal.summary(), (QStringList { "export=4", "gpio4/direction=high",
                                               "gpio4/edge=both", "gpio4/value=1" }));
    QCOMPARE(lamp.text(), QString("4"));
    QCOMPARE(sysfs.firstLine("gpio4/direction"), QByteArray("out"));
    QCOMPARE(chip.level(4), true);
    QCOMPARE(lamp.styleSheet(), red);

    // One look at the line per change notification, though the watcher was
    // connected by both bindings.
    MessageLog log;
    QSignalSpy notifications(&lamp.lineWatcher(), &QFileSystemWatcher::fileChanged);
    QCOMPARE(chip.write("gpio4/value", "0"), 0);
    QTRY_COMPARE(lamp.styleSheet(), gray);
    QTest::qWait(100);
    QVERIFY(notifications.count() >= 1);
    QCOMPARE(log.count("value changed broche  4"), notifications.count());
    QCOMPARE(log.lines().size(), notifications.count());
}

void tst_GpioInput::unchangedLevelKeepsStyle_data()
{
    QTest::addColumn<QByteArray>("level");
    QTest::addColumn<QByteArray>("other");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("otherStyle");

    QTest::newRow("high rewritten") << QByteArray("1\n") << QByteArray("0\n") << red << gray;
    QTest::newRow("low rewritten") << QByteArray("0\n") << QByteArray("1\n") << gray << red;
}

void tst_GpioInput::unchangedLevelKeepsStyle()
{
    QFETCH(QByteArray, level);
    QFETCH(QByteArray, other);
    QFETCH(QString, style);
    QFETCH(QString, otherStyle);

    SysfsFixture sysfs;
    sysfs.addLine(5, level);
    QWidget parent;
    GpioInput lamp(&parent);
    lamp.setGpio(5);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    QTRY_VERIFY(!lamp.visibleRegion().isEmpty());
    QTest::qWait(50);
    RestyleCounter counter(&lamp);
    MessageLog log;

    // The same level again: still reread and logged, but neither restyled
    // nor repainted.
    sysfs.write("gpio5/value", level);
    QTRY_VERIFY(log.count("value changed broche  5") >= 1);
    QTest::qWait(50);
    QCOMPARE(lamp.styleSheet(), style);
    QCOMPARE(counter.restyles, 0);
    QCOMPARE(counter.paints, 0);

    sysfs.write("gpio5/value", other);
    QTRY_COMPARE(lamp.styleSheet(), otherStyle);
    QVERIFY(counter.restyles >= 1);
    QTRY_VERIFY(counter.paints >= 1);
}

// Every access opens, reads or writes, and closes its file: nothing is held
// open between two.
void tst_GpioInput::noFileStaysOpen()
{
    SysfsFixture sysfs;
    sysfs.addLine(5, "1\n");
    QVERIFY(sysfs.openFiles().isEmpty());
    QWidget parent;
    GpioInput lamp(&parent);

    lamp.setGpio(5);
    QCOMPARE(sysfs.openFiles(), QStringList());
    sysfs.write("gpio5/value", "0\n");
    QTRY_COMPARE(lamp.styleSheet(), gray);
    QCOMPARE(sysfs.openFiles(), QStringList());
}

GPIO_TEST_MAIN(tst_GpioInput)
#include "tst_gpioinput.moc"
