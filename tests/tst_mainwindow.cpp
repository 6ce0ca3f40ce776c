/*
 * Checks the main window's form, its translated texts and the timed binding of its sixteen lamps
 * to GPIO lines. Tests construct a GpioTestbed before the MainWindow, so the window is also
 * destroyed first. The form tests stop the window's timer straight after construction, before any
 * event loop can fire it. QtTest runs the slots in declared order; binder() comes last and is the
 * one that lets the timer run, from its first tick to the point where it stays idle. A test that
 * lets it tick earlier would use up steps binder() counts on.
 */
#include "gpiotestbed.h"

#include "gpioinput.h"
#include "mainwindow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QStatusBar>
#include <QTranslator>
#include <QVBoxLayout>

namespace {

// Marks every text it is asked for, so a test sees what went through the
// translation lookup, and in which context.
class MarkingTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *source, const char *disambiguation,
                      int n) const override
    {
        // A null string means "no translation", so Qt falls back to the source text. Lookups with
        // another context, a disambiguation or a plural count therefore stay unmarked, and the
        // test comparing with "<input 0>" fails for them.
        if (qstrcmp(context, "MainWindow") || disambiguation || n != -1)
            return QString();
        return QString("<%1>").arg(QString::fromUtf8(source));
    }
    // No file is loaded, so the base class would report this translator as empty although it has
    // answers to give.
    bool isEmpty() const override { return false; }
};

// Entry k is the lamp named input_(k+1). A lamp that is not found leaves a null in its place, so
// the later ones keep their index.
QList<GpioInput *> lamps(const MainWindow &window)
{
    QList<GpioInput *> result;
    for (int k = 1; k <= 16; ++k)
        result << window.findChild<GpioInput *>(QString("input_%1").arg(k));
    return result;
}

} // namespace

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void lampsStaySquare_data();
    void lampsStaySquare();
    void textsAreTranslated();
    void binder();

private:
    // The binder's step count is one for the whole process: tests of the form
    // keep the binder from ever running, so that binder() starts from step 0.
    static void holdBinder(MainWindow &window) { window.timer.stop(); }
    static QTimer &binderTimer(MainWindow &window) { return window.timer; }
    // Runs one step directly, without the timer, so it adds nothing to a count of timeouts.
    static void runBinderStep(MainWindow &window) { window.init(); }
};

void tst_MainWindow::form()
{
    GpioTestbed testbed;
    MainWindow window;
    holdBinder(window);

    QCOMPARE(window.objectName(), QString("MainWindow"));
    QCOMPARE(window.windowTitle(), QString("MainWindow"));
    QCOMPARE(window.size(), QSize(700, 413));
    // menuWidget() and findChild() only look. menuBar() and statusBar() would create the missing
    // bar and so hide what is being tested.
    QVERIFY(!window.menuWidget());
    QVERIFY(!window.findChild<QStatusBar *>());

    QWidget *central = window.centralWidget();
    QVERIFY(central);
    QCOMPARE(central->objectName(), QString("centralwidget"));
    auto *column = qobject_cast<QVBoxLayout *>(central->layout());
    QVERIFY(column);
    QCOMPARE(column->objectName(), QString("verticalLayout"));

    auto *frame = qobject_cast<QFrame *>(column->itemAt(0)->widget());
    QVERIFY(frame);
    QCOMPARE(frame->objectName(), QString("frame"));
    QCOMPARE(frame->frameShape(), QFrame::StyledPanel);
    QCOMPARE(frame->frameShadow(), QFrame::Raised);
    QCOMPARE(frame->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(frame->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    // The rows sit at the top: the column ends in a stretching spacer.
    QSpacerItem *bottom = column->itemAt(column->count() - 1)->spacerItem();
    QVERIFY(bottom);
    QCOMPARE(bottom->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);

    auto *row = qobject_cast<QHBoxLayout *>(frame->layout());
    QVERIFY(row);
    QCOMPARE(row->objectName(), QString("horizontalLayout"));
    // Spacer, sixteen lamps, spacer: the lamps sit centred.
    QCOMPARE(row->count(), 18);
    QVERIFY(row->itemAt(0)->spacerItem());
    QVERIFY(row->itemAt(17)->spacerItem());

    const QList<GpioInput *> all = lamps(window);
    for (int k = 0; k < 16; ++k) {
        GpioInput *lamp = all.at(k);
        QVERIFY2(lamp, qPrintable(QString("input_%1").arg(k + 1)));
        // Index 0 of the row is the spacer, so input_1 is item 1 and input_16 is item 16.
        QCOMPARE(row->itemAt(k + 1)->widget(), lamp);
        QCOMPARE(lamp->parentWidget(), frame);
        QCOMPARE(lamp->text(), QString("input 0"));
        QVERIFY(lamp->isEnabled());
        QCOMPARE(lamp->styleSheet(), QString());
        QCOMPARE(lamp->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
        QCOMPARE(lamp->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
        QCOMPARE(lamp->minimumSize(), QSize(30, 30));
        QCOMPARE(lamp->maximumSize(), QSize(30, 30));
    }
}

void tst_MainWindow::lampsStaySquare_data()
{
    QTest::addColumn<int>("width");

    QTest::newRow("as opened") << 700;
    // Sixteen lamps of 30 pixels need 480 on their own, so 300 asks for less than the row takes:
    // the lamps must not shrink to fit. Centring is checked from 700 up.
    QTest::newRow("narrow") << 300;
    QTest::newRow("wide") << 1600;
}

void tst_MainWindow::lampsStaySquare()
{
    QFETCH(int, width);

    GpioTestbed testbed;
    MainWindow window;
    holdBinder(window);
    window.resize(width, 413);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QList<GpioInput *> all = lamps(window);
    for (GpioInput *lamp : all)
        QCOMPARE(lamp->size(), QSize(30, 30));
    if (width >= 700) {
        // Centred: the gaps left of the first lamp and right of the last match.
        const QWidget *frame = all.first()->parentWidget();
        const int left = all.first()->geometry().left();
        // QRect::right() is left + width - 1, so this gap comes out one too large: a lamp at x 550
        // in a frame 600 wide has right() 579 and gives 21 for 20 free pixels. The tolerance of 2
        // covers that and an odd pixel of spare width.
        const int right = frame->width() - all.last()->geometry().right();
        QVERIFY2(qAbs(left - right) <= 2, qPrintable(QString("%1 vs %2").arg(left).arg(right)));
    }
}

void tst_MainWindow::textsAreTranslated()
{
    GpioTestbed testbed;
    MarkingTranslator translator;
    // Must precede the window, whose constructor looks the texts up; the checks read what it
    // stored then.
    QCoreApplication::installTranslator(&translator);
    MainWindow window;
    holdBinder(window);
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(window.windowTitle(), QString("<MainWindow>"));
    for (GpioInput *lamp : lamps(window))
        QCOMPARE(lamp->text(), QString("<input 0>"));
}

void tst_MainWindow::binder()
{
    GpioTestbed testbed;
    for (int line = 1; line <= 16; ++line)
        testbed.addLine(line, line % 3 ? "0\n" : "1\n");
    SysfsJournal journal(testbed);
    MessageLog log;

    // Taken before the constructor, which may already start the timer, so the measured delay
    // cannot come out too short.
    const qint64 start = testClockMs();
    MainWindow window;
    QSignalSpy ticks(&binderTimer(window), &QTimer::timeout);
    window.show();

    // One lamp a tick: 20 ms, then the export's 250 ms wait.
    QTRY_COMPARE_WITH_TIMEOUT(ticks.count(), 24, 20000);
    QVector<qint64> bound;
    for (int line = 1; line <= 16; ++line) {
        const QVector<qint64> times = log.times(QString("value changed broche  %1").arg(line));
        // Exactly one message per line: none missed, none bound twice. bound[k] then belongs to
        // line k + 1.
        QCOMPARE(times.size(), 1);
        bound << times.first();
    }
    QVERIFY2(bound.first() - start >= 270, qPrintable(QString::number(bound.first() - start)));
    for (int k = 1; k < 16; ++k) {
        const qint64 gap = bound.at(k) - bound.at(k - 1);
        // A full step is 20 + 250 = 270 ms; the lower limit leaves 10 ms for timer inaccuracy.
        QVERIFY2(gap >= 260 && gap < 800, qPrintable(QString("step %1: %2 ms").arg(k).arg(gap)));
    }

    const QList<GpioInput *> all = lamps(window);
    for (int line = 1; line <= 16; ++line) {
        const QString dir = QString("gpio%1/").arg(line);
        const char *level = line % 3 ? "0" : "1";
        QCOMPARE(journal.summary(dir), (QStringList { dir + "direction=out", dir + "edge=both",
                                                      dir + "value=" + level }));
        QCOMPARE(all.at(line - 1)->text(), QString::number(line));
        QVERIFY(all.at(line - 1)->styleSheet().startsWith(
                line % 3 ? "background-color: gray;" : "background-color: red;"));
    }
    QCOMPARE(journal.summary("export").size(), 16);

    // Done after 24 ticks: the timer is not armed again, and a step run by
    // hand binds nothing and does not arm it either.
    QTest::qWait(100);
    QCOMPARE(ticks.count(), 24);
    QVERIFY(!binderTimer(window).isActive());
    // Emptied here so that the empty summary below speaks for the extra step alone. The message
    // log is not cleared, so its check covers the whole run.
    journal.clear();
    runBinderStep(window);
    QVERIFY(!binderTimer(window).isActive());
    QTest::qWait(100);
    QCOMPARE(ticks.count(), 24);
    QCOMPARE(journal.summary(), QStringList());
    QCOMPARE(log.count("erreur : gpio deja défini"), 0);

    // Bound lamps follow the board.
    testbed.write("gpio1/value", "1\n");
    QTRY_VERIFY(all.at(0)->styleSheet().startsWith("background-color: red;"));
}

GPIO_TEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
