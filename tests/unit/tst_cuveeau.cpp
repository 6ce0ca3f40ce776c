// The tank (CuveEau): a new tank, filling, the leak running it down to
// empty at its period and rate, what it announces, and changes of its
// capacity (an empty one included).

#include "sysfsfixture.h"

#include "cuveeau.h"

#include <QSignalSpy>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <memory>

namespace {

QList<int> announced(const QSignalSpy &spy)
{
    QList<int> levels;
    for (const QList<QVariant> &arguments : spy)
        levels << arguments.at(0).toInt();
    return levels;
}

} // namespace

class tst_CuveEau : public QObject
{
    Q_OBJECT

private slots:
    void newTank();
    void fill_data();
    void fill();
    void leakRunsDownToEmpty();
    void leakPeriod();
    void newRateRestartsThePeriod();
    void leakStoppedByRate_data();
    void leakStoppedByRate();
    void leakAtTheLimits_data();
    void leakAtTheLimits();
    void announcements_data();
    void announcements();
    void capacityChanges();
    void emptyCapacity();
};

void tst_CuveEau::newTank()
{
    QWidget parent;
    CuveEau tank(&parent);
    QSignalSpy spy(&tank, &CuveEau::newNiveauEau);

    QCOMPARE(tank.minimum(), 0);
    QCOMPARE(tank.maximum(), 100);
    QCOMPARE(tank.value(), 0);

    // No leak until a rate is given, and nothing announced unasked.
    tank.setVolumeCuve_uL(1000);
    QTest::qWait(300);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(tank.value(), 0);
}

void tst_CuveEau::fill_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QList<int>>("before");
    QTest::addColumn<int>("volume");
    QTest::addColumn<QList<int>>("announced");
    QTest::addColumn<int>("bar");

    QTest::newRow("a quarter") << 1000 << QList<int>() << 250 << QList<int> { 250 } << 25;
    QTest::newRow("nothing added") << 1000 << QList<int> { 250 } << 0 << QList<int>() << 25;
    QTest::newRow("truncated percentage") << 1000 << QList<int>() << 999 << QList<int> { 999 } << 99;
    QTest::newRow("capped at capacity") << 1000 << QList<int> { 500 } << 2000 << QList<int> { 1000 } << 100;
    QTest::newRow("already full") << 1000 << QList<int> { 1000 } << 1 << QList<int>() << 100;
    // A negative volume takes water out, without a floor; the bar cannot
    // show a negative level and keeps what it showed.
    QTest::newRow("taken out below empty") << 1000 << QList<int> { 100 } << -300 << QList<int> { -200 } << 10;
    // 50 000 000 × 100 is past the 32-bit range.
    QTest::newRow("large capacity") << 100000000 << QList<int>() << 50000000 << QList<int> { 50000000 } << 50;
    QTest::newRow("full at the largest capacity") << INT_MAX << QList<int> { INT_MAX - 1 } << 1
                                                  << QList<int> { INT_MAX } << 100;
    QTest::newRow("sum above the range") << INT_MAX << QList<int> { INT_MAX - 10 } << 100
                                         << QList<int> { INT_MAX } << 100;
    QTest::newRow("sum below the range") << 1000 << QList<int> { INT_MIN + 10 } << -100
                                         << QList<int> { INT_MIN } << 0;
    QTest::newRow("already at the bottom") << 1000 << QList<int> { INT_MIN } << INT_MIN
                                           << QList<int>() << 0;
}

void tst_CuveEau::fill()
{
    QFETCH(int, capacity);
    QFETCH(QList<int>, before);
    QFETCH(int, volume);
    QFETCH(QList<int>, announced);
    QFETCH(int, bar);

    QWidget parent;
    CuveEau tank(&parent);
    tank.setVolumeCuve_uL(capacity);
    for (int v : before)
        tank.getWater(v);

    QSignalSpy spy(&tank, &CuveEau::newNiveauEau);
    tank.getWater(volume);
    QCOMPARE(::announced(spy), announced);
    QCOMPARE(tank.value(), bar);
}

void tst_CuveEau::leakRunsDownToEmpty()
{
    QWidget parent;
    CuveEau tank(&parent);
    tank.setVolumeCuve_uL(1000);
    tank.getWater(500);
    QSignalSpy spy(&tank, &CuveEau::newNiveauEau);

    // 1 µL/ms over the 200 ms period: 200 µL a tick.
    tank.setDebitFuite_ul_ms(1);
    QTRY_COMPARE_WITH_TIMEOUT(::announced(spy), (QList<int> { 300, 100, 0 }), 5000);
    QCOMPARE(tank.value(), 0);

    // Empty, the tank keeps leaking nothing and says so no more.
    QTest::qWait(500);
    QCOMPARE(spy.count(), 3);
    QCOMPARE(tank.value(), 0);
}

void tst_CuveEau::leakPeriod()
{
    QWidget parent;
    CuveEau tank(&parent);
    tank.setVolumeCuve_uL(1000000);
    tank.getWater(1000000);
    QVector<qint64> ticks;
    connect(&tank, &CuveEau::newNiveauEau, &tank, [&ticks] { ticks << testClockMs(); });

    const qint64 start = testClockMs();
    tank.setDebitFuite_ul_ms(1);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 6, 5000);
    // A full period before the first tick, then one every 200 ms (the
    // median, so that one late tick on a busy machine does not count). Qt's
    // coarse timers may fire up to 5 % early.
    QVERIFY2(ticks.first() - start >= 185, qPrintable(QString::number(ticks.first() - start)));
    QVector<qint64> periods;
    for (int i = 1; i < ticks.size(); ++i)
        periods << ticks.at(i) - ticks.at(i - 1);
    std::sort(periods.begin(), periods.end());
    QVERIFY2(periods.first() >= 175, qPrintable(QString("ticks %1 ms apart").arg(periods.first())));
    const qint64 period = periods.at(periods.size() / 2);
    QVERIFY2(period < 260, qPrintable(QString("ticks %1 ms apart").arg(period)));
}

void tst_CuveEau::newRateRestartsThePeriod()
{
    QWidget parent;
    CuveEau tank(&parent);
    tank.setVolumeCuve_uL(1000000);
    tank.getWater(1000000);
    QVector<qint64> ticks;
    connect(&tank, &CuveEau::newNiveauEau, &tank, [&ticks] { ticks << testClockMs(); });

    tank.setDebitFuite_ul_ms(1);
    QTest::qWait(120);
    QVERIFY2(ticks.isEmpty(), "the machine was too slow: a tick came within 120 ms");
    // The same rate again, 120 ms into the period: a whole new period.
    const qint64 again = testClockMs();
    tank.setDebitFuite_ul_ms(1);
    QTRY_VERIFY(!ticks.isEmpty());
    QVERIFY2(ticks.first() - again >= 185, qPrintable(QString::number(ticks.first() - again)));
    QVERIFY2(ticks.first() - again < 300, qPrintable(QString::number(ticks.first() - again)));
}

void tst_CuveEau::leakStoppedByRate_data()
{
    QTest::addColumn<int>("rate");

    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -5;
}

void tst_CuveEau::leakStoppedByRate()
{
    QFETCH(int, rate);

    QWidget parent;
    CuveEau tank(&parent);
    tank.setVolumeCuve_uL(1000);
    tank.getWater(500);
    QSignalSpy spy(&tank, &CuveEau::newNiveauEau);

    // The new rate is given as soon as the first tick is announced, before
    // a second one can come.
    connect(&tank, &CuveEau::newNiveauEau, &tank, [&tank, rate] { tank.setDebitFuite_ul_ms(rate); });
    tank.setDebitFuite_ul_ms(1);
    QTRY_COMPARE(spy.count(), 1);
    QTest::qWait(500);
    QCOMPARE(::announced(spy), QList<int> { 300 });
    QCOMPARE(tank.value(), 30);
}

void tst_CuveEau::leakAtTheLimits_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("announced");

    // rate × 200 leaves the range; wrapped round it would add or take the
    // wrong amount.
    QTest::newRow("largest rate empties") << 500 << INT_MAX << 0;
    QTest::newRow("smallest rate fills to the limit") << 500 << INT_MIN << INT_MAX;
    QTest::newRow("negative rate, no cap") << 500 << -1 << 700;
    QTest::newRow("raised from below empty to empty") << -1000 << 1 << 0;
}

void tst_CuveEau::leakAtTheLimits()
{
    QFETCH(int, level);
    QFETCH(int, rate);
    QFETCH(int, announced);

    QWidget parent;
    CuveEau tank(&parent);
    tank.setVolumeCuve_uL(1000);
    tank.getWater(level);
    QSignalSpy spy(&tank, &CuveEau::newNiveauEau);

    // One tick run by hand; the event loop does not run, so the tank's own
    // timer adds none.
    tank.setDebitFuite_ul_ms(rate);
    tank.videFuite();
    QCOMPARE(::announced(spy), QList<int> { announced });
}

// Each step is "<tank><operation><amount>": tank A or B, + for getWater,
// ~ for one leak tick at the given rate.
void tst_CuveEau::announcements_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("announcedA");
    QTest::addColumn<QList<int>>("announcedB");

    QTest::newRow("first fill, even of nothing") << QStringList { "A+0" } << QList<int> { 0 } << QList<int>();
    QTest::newRow("first leak of an empty tank") << QStringList { "A~1", "A~1" } << QList<int> { 0 } << QList<int>();
    QTest::newRow("same level again") << QStringList { "A+250", "A+0" } << QList<int> { 250 } << QList<int>();
    QTest::newRow("refill to a level filled before")
            << QStringList { "A+500", "A~1", "A+200" } << QList<int> { 500, 300, 500 } << QList<int>();
    QTest::newRow("leak to a level leaked to before")
            << QStringList { "A+500", "A~1", "A+200", "A~1" } << QList<int> { 500, 300, 500, 300 } << QList<int>();
    QTest::newRow("leak to the level just filled to")
            << QStringList { "A+300", "A~0" } << QList<int> { 300 } << QList<int>();
    QTest::newRow("level -1 like any other") << QStringList { "A+-1", "A+0" } << QList<int> { -1 } << QList<int>();
    QTest::newRow("two tanks fill alike")
            << QStringList { "A+500", "B+500" } << QList<int> { 500 } << QList<int> { 500 };
    QTest::newRow("two tanks leak alike")
            << QStringList { "A+500", "B+500", "A~1", "B~1" } << QList<int> { 500, 300 } << QList<int> { 500, 300 };
}

void tst_CuveEau::announcements()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, announcedA);
    QFETCH(QList<int>, announcedB);

    QWidget parent;
    CuveEau a(&parent);
    CuveEau b(&parent);
    a.setVolumeCuve_uL(1000);
    b.setVolumeCuve_uL(1000);
    QSignalSpy spyA(&a, &CuveEau::newNiveauEau);
    QSignalSpy spyB(&b, &CuveEau::newNiveauEau);

    for (const QString &step : steps) {
        CuveEau &tank = step.at(0) == 'A' ? a : b;
        const int amount = step.mid(2).toInt();
        if (step.at(1) == '+') {
            tank.getWater(amount);
        } else {
            tank.setDebitFuite_ul_ms(amount);
            tank.videFuite();
        }
    }
    QCOMPARE(announced(spyA), announcedA);
    QCOMPARE(announced(spyB), announcedB);
}

void tst_CuveEau::capacityChanges()
{
    QWidget parent;
    CuveEau tank(&parent);
    tank.setVolumeCuve_uL(1000);
    tank.getWater(800);
    QCOMPARE(tank.value(), 80);

    // A smaller capacity leaves the level alone: 200 % is past the bar, which
    // keeps showing 80, and a leak tick starts from 800.
    tank.setVolumeCuve_uL(400);
    QCOMPARE(tank.value(), 80);
    QSignalSpy spy(&tank, &CuveEau::newNiveauEau);
    tank.setDebitFuite_ul_ms(1);
    tank.videFuite();
    QCOMPARE(announced(spy), QList<int> { 600 });
    tank.setDebitFuite_ul_ms(0);

    // The next fill caps it.
    tank.getWater(0);
    QCOMPARE(announced(spy), (QList<int> { 600, 400 }));
    QCOMPARE(tank.value(), 100);

    tank.setVolumeCuve_uL(2000);
    QCOMPARE(tank.value(), 20);
}

void tst_CuveEau::emptyCapacity()
{
    QWidget parent;
    CuveEau tank(&parent);
    QSignalSpy spy(&tank, &CuveEau::newNiveauEau);

    // No capacity given: nothing fits, and the bar shows 0 rather than
    // dividing by it.
    tank.getWater(500);
    QCOMPARE(announced(spy), QList<int> { 0 });
    QCOMPARE(tank.value(), 0);

    tank.setVolumeCuve_uL(1000);
    tank.getWater(500);
    QCOMPARE(tank.value(), 50);
    tank.setVolumeCuve_uL(0);
    QCOMPARE(tank.value(), 0);
}

GPIO_TEST_MAIN(tst_CuveEau)
#include "tst_cuveeau.moc"
