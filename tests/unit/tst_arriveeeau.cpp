// The water inlet (ArriveeEau): its binding closes it, its line's level
// opens and closes it, a repeated high restarts its countdown, and the
// water it sends per tick.

#include "sysfsfixture.h"

#include "arriveeeau.h"

#include <QSignalSpy>
#include <QWidget>

#include <algorithm>
#include <climits>

namespace {

QString lampStyle(const char *colour)
{
    return QString("background-color: %1;border-style: solid;border-color: black;"
                   "border-width: 2px;border-radius: 15px;").arg(colour);
}

const QString red = lampStyle("red");
const QString gray = lampStyle("gray");
const QString notified = "value changed broche  21";

// Opens the inlet's tick to the tests, to run one without its timer.
class Inlet : public ArriveeEau
{
public:
    using ArriveeEau::ArriveeEau;
    using ArriveeEau::ticWater;
};

// When each tick came, on the clock the message log uses.
struct TickClock
{
    explicit TickClock(ArriveeEau *inlet)
    {
        QObject::connect(inlet, &ArriveeEau::sendWater, inlet, [this] { times << testClockMs(); });
    }
    QVector<qint64> times;
};

} // namespace

class tst_ArriveeEau : public QObject
{
    Q_OBJECT

private slots:
    void bindingClosesTheInlet_data();
    void bindingClosesTheInlet();
    void opensAndCloses();
    void repeatedHighRestartsTheCountdown();
    void volumePerTick_data();
    void volumePerTick();
};

void tst_ArriveeEau::bindingClosesTheInlet_data()
{
    QTest::addColumn<QByteArray>("before");

    // Whatever the line was, a freshly bound inlet is closed.
    QTest::newRow("line high") << QByteArray("1\n");
    QTest::newRow("line low") << QByteArray("0\n");
}

void tst_ArriveeEau::bindingClosesTheInlet()
{
    QFETCH(QByteArray, before);

    SysfsFixture sysfs;
    sysfs.addLine(21, before);
    SysfsJournal journal(sysfs);
    QWidget parent;
    ArriveeEau inlet(&parent);
    inlet.setDebit_uL_ms(2);
    QSignalSpy spy(&inlet, &ArriveeEau::sendWater);

    inlet.setGpio(21);
    // An output at the inlet's own level, low, in one write.
    QCOMPARE(journal.summary(), (QStringList { "export=21", "gpio21/direction=low",
                                               "gpio21/edge=both", "gpio21/value=0" }));
    QCOMPARE(sysfs.firstLine("gpio21/value"), QByteArray("0"));
    QCOMPARE(inlet.styleSheet(), gray);
    QCOMPARE(inlet.text(), QString("21"));
    QTest::qWait(200);
    QCOMPARE(spy.count(), 0);
}

void tst_ArriveeEau::opensAndCloses()
{
    SysfsFixture sysfs;
    sysfs.addLine(21);
    QWidget parent;
    ArriveeEau inlet(&parent);
    inlet.setDebit_uL_ms(2);
    inlet.setGpio(21);
    QSignalSpy spy(&inlet, &ArriveeEau::sendWater);
    TickClock clock(&inlet);

    sysfs.write("gpio21/value", "1\n");
    QTRY_COMPARE(inlet.styleSheet(), red);
    QTRY_VERIFY(spy.count() >= 4);
    for (const QList<QVariant> &arguments : spy)
        QCOMPARE(arguments.at(0).toInt(), 100);
    // Ticks every 50 ms: never much sooner, and on a loaded machine a little
    // later; the median, so that one late tick does not count.
    QTRY_VERIFY(clock.times.size() >= 6);
    QVector<qint64> periods;
    for (int i = 1; i < clock.times.size(); ++i) {
        const qint64 period = clock.times.at(i) - clock.times.at(i - 1);
        QVERIFY2(period >= 40, qPrintable(QString("ticks %1 ms apart").arg(period)));
        periods << period;
    }
    std::sort(periods.begin(), periods.end());
    const qint64 period = periods.at(periods.size() / 2);
    QVERIFY2(period < 75, qPrintable(QString("ticks %1 ms apart").arg(period)));

    // A new flow rate shows in the next tick.
    inlet.setDebit_uL_ms(3);
    spy.clear();
    QTRY_VERIFY(!spy.isEmpty());
    QCOMPARE(spy.first().at(0).toInt(), 150);

    // Closed: the tick stops as soon as the inlet sees the low line.
    sysfs.write("gpio21/value", "0\n");
    QTRY_COMPARE(inlet.styleSheet(), gray);
    spy.clear();
    QTest::qWait(200);
    QCOMPARE(spy.count(), 0);
}

void tst_ArriveeEau::repeatedHighRestartsTheCountdown()
{
    SysfsFixture sysfs;
    sysfs.addLine(21);
    QWidget parent;
    ArriveeEau inlet(&parent);
    inlet.setDebit_uL_ms(2);
    inlet.setGpio(21);
    MessageLog log;
    TickClock clock(&inlet);

    sysfs.write("gpio21/value", "1\n");
    QTRY_VERIFY(!clock.times.isEmpty());

    // Rewritten every 20 ms, the line keeps restarting the 50 ms countdown.
    // Each tick therefore comes a full period after the inlet last saw the
    // line, however late the notifications arrive.
    for (int i = 0; i < 15; ++i) {
        sysfs.write("gpio21/value", "1\n");
        QTest::qWait(20);
    }
    // Once the writes end, the ticks resume.
    const int ticks = clock.times.size();
    QTRY_VERIFY(clock.times.size() >= ticks + 2);

    const QVector<qint64> seen = log.times(notified);
    QVERIFY(seen.size() >= 5);
    for (qint64 tick : clock.times) {
        qint64 lastSeen = -1;
        for (qint64 t : seen) {
            if (t <= tick)
                lastSeen = t;
        }
        if (lastSeen >= 0)
            QVERIFY2(tick - lastSeen >= 45,
                     qPrintable(QString("a tick %1 ms after the line was seen high").arg(tick - lastSeen)));
    }
}

void tst_ArriveeEau::volumePerTick_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("volume");

    QTest::newRow("2 uL/ms") << 2 << 100;
    QTest::newRow("no flow still ticks") << 0 << 0;
    QTest::newRow("negative flow") << -3 << -150;
    QTest::newRow("largest volume in range") << INT_MAX / 50 << INT_MAX / 50 * 50;
    QTest::newRow("above the range") << INT_MAX / 50 + 1 << INT_MAX;
    QTest::newRow("largest rate") << INT_MAX << INT_MAX;
    QTest::newRow("below the range") << INT_MIN / 50 - 1 << INT_MIN;
    QTest::newRow("smallest rate") << INT_MIN << INT_MIN;
}

void tst_ArriveeEau::volumePerTick()
{
    QFETCH(int, rate);
    QFETCH(int, volume);

    QWidget parent;
    Inlet inlet(&parent);
    QSignalSpy spy(&inlet, &ArriveeEau::sendWater);

    // Before any rate is given there is no flow.
    inlet.ticWater();
    inlet.setDebit_uL_ms(rate);
    inlet.ticWater();
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toInt(), 0);
    QCOMPARE(spy.at(1).at(0).toInt(), volume);
}

GPIO_TEST_MAIN(tst_ArriveeEau)
#include "tst_arriveeeau.moc"
