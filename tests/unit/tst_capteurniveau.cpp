// The level switch (CapteurNiveau): its thresholds and hysteresis, the
// pulse of its binding, clicks that do nothing, samples ignored while
// unbound, and its direction guard keeping its line an output.

#include "sysfsfixture.h"

#include "capteurniveau.h"

#include <QWidget>

#include <climits>

namespace {

const QString blue = "background-color: blue;border-style: solid;border-color: black;border-width: 2px;";
const QString gray = "background-color: gray;border-style: solid;border-color: black;border-width: 2px;";
const QString high = "gpio16/value=1";
const QString low = "gpio16/value=0";

// Binds the switch to line 16 and waits out the binding's 100 ms pulse.
void bindAndSettle(CapteurNiveau &sensor, SysfsJournal &journal)
{
    sensor.setGpio(16);
    QTRY_COMPARE(journal.summary("gpio16/value"), (QStringList { high, low }));
    journal.clear();
}

} // namespace

class tst_CapteurNiveau : public QObject
{
    Q_OBJECT

private slots:
    void thresholds_data();
    void thresholds();
    void bindingPulse_data();
    void bindingPulse();
    void clicksDoNothing();
    void unboundSwitchIgnoresSamples();
    void directionGuardKeepsOutput();
};

void tst_CapteurNiveau::thresholds_data()
{
    QTest::addColumn<bool>("hysteresisFirst");
    QTest::addColumn<int>("check");
    QTest::addColumn<int>("hysteresis");
    QTest::addColumn<QList<int>>("samples");
    // The output after each sample; a sample that changes it must write the
    // line once, any other must write nothing.
    QTest::addColumn<QList<int>>("states");

    const QList<int> around500 { 550, 551, 600, 450, 449, 300, 550 };
    const QList<int> switching { 0, 1, 1, 1, 0, 0, 0 };
    QTest::newRow("500 +/- 50") << false << 500 << 100 << around500 << switching;
    QTest::newRow("hysteresis set first") << true << 500 << 100 << around500 << switching;
    QTest::newRow("odd hysteresis truncated") << false << 500 << 101 << around500 << switching;
    // A negative width swaps the thresholds: on above 450, off below 550.
    QTest::newRow("negative hysteresis")
            << false << 500 << -100 << QList<int> { 450, 451, 550, 549 } << QList<int> { 0, 1, 1, 0 };
    QTest::newRow("negative odd hysteresis")
            << false << 500 << -101 << QList<int> { 450, 451, 550, 549 } << QList<int> { 0, 1, 1, 0 };
    // Neither setter called: switching point and hysteresis are 0.
    QTest::newRow("nothing set") << false << 0 << 0 << QList<int> { 0, 1, 0, -1 } << QList<int> { 0, 1, 1, 0 };
    // Thresholds beyond the range stay at its limits: wrapped round, the
    // upper one would lie below every level, the lower one above.
    QTest::newRow("upper threshold at the top")
            << false << INT_MAX - 10 << 100 << QList<int> { INT_MAX, INT_MAX - 11 } << QList<int> { 0, 0 };
    QTest::newRow("lower threshold at the bottom")
            << false << INT_MIN + 10 << 100 << QList<int> { INT_MIN + 61, INT_MIN, INT_MIN + 39 }
            << QList<int> { 1, 1, 1 };
    QTest::newRow("widest hysteresis")
            << false << 0 << INT_MIN << QList<int> { -1073741824, -1073741823, 1073741824, 1073741823 }
            << QList<int> { 0, 1, 1, 0 };
}

void tst_CapteurNiveau::thresholds()
{
    QFETCH(bool, hysteresisFirst);
    QFETCH(int, check);
    QFETCH(int, hysteresis);
    QFETCH(QList<int>, samples);
    QFETCH(QList<int>, states);

    SysfsFixture sysfs;
    sysfs.addLine(16);
    SysfsJournal journal(sysfs);
    QWidget parent;
    CapteurNiveau sensor(&parent);
    if (check || hysteresis) {
        if (hysteresisFirst)
            sensor.setHysteresis_uL(hysteresis);
        sensor.setVolumeCheck_uL(check);
        if (!hysteresisFirst)
            sensor.setHysteresis_uL(hysteresis);
    }
    bindAndSettle(sensor, journal);

    int state = 0;
    for (int i = 0; i < samples.size(); ++i) {
        sensor.checkNiveau(samples.at(i));
        const QStringList expected = states.at(i) == state
                ? QStringList()
                : QStringList { states.at(i) ? high : low };
        QVERIFY2(journal.summary() == expected,
                 qPrintable(QString("sample %1 wrote '%2'").arg(samples.at(i))
                                    .arg(journal.summary().join(", "))));
        QCOMPARE(sensor.styleSheet(), states.at(i) ? blue : gray);
        journal.clear();
        state = states.at(i);
    }
}

void tst_CapteurNiveau::bindingPulse_data()
{
    QTest::addColumn<QList<int>>("samples");
    QTest::addColumn<QStringList>("writes");
    // Pairs of write indices: a pulse timer started at the first write and
    // expired with the second, about 100 ms later.
    QTest::addColumn<QList<int>>("pulses");

    QTest::newRow("no samples") << QList<int>() << QStringList { high, low } << QList<int> { 0, 1 };
    // Low at once; the pending expiry starts a second pulse.
    QTest::newRow("below the lower threshold")
            << QList<int> { 400 } << QStringList { high, low, high, low } << QList<int> { 0, 2, 2, 3 };
    // Off, then on by the level: the pending expiry switches it off.
    QTest::newRow("below, then above the upper threshold")
            << QList<int> { 400, 600 } << QStringList { high, low, high, low } << QList<int> { 0, 3 };
}

void tst_CapteurNiveau::bindingPulse()
{
    QFETCH(QList<int>, samples);
    QFETCH(QStringList, writes);
    QFETCH(QList<int>, pulses);

    SysfsFixture sysfs;
    sysfs.addLine(16);
    SysfsJournal journal(sysfs);
    QWidget parent;
    CapteurNiveau sensor(&parent);
    sensor.setVolumeCheck_uL(500);
    sensor.setHysteresis_uL(100);

    sensor.setGpio(16);
    QCOMPARE(journal.summary(), (QStringList { "export=16", "gpio16/direction=out",
                                               "gpio16/edge=both", high }));
    QCOMPARE(sensor.styleSheet(), blue);
    QCOMPARE(sensor.text(), QString("16"));
    // Given before the event loop runs again, so within the pulse however
    // loaded the machine.
    for (int sample : samples)
        sensor.checkNiveau(sample);

    QTRY_COMPARE(journal.summary("gpio16/value"), writes);
    // No further expiry is pending: the sequence has ended, off.
    QTest::qWait(300);
    QCOMPARE(journal.summary("gpio16/value"), writes);
    QCOMPARE(sensor.styleSheet(), gray);
    QCOMPARE(sysfs.firstLine("gpio16/value"), QByteArray("0"));

    QVector<qint64> times;
    for (const SysfsWrite &w : journal.writes()) {
        if (w.file == "gpio16/value")
            times << w.ms;
    }
    // The timer starts just before the first write, whose stamp is taken
    // once it is written: a slow write (20 ms under qemu-user on a busy
    // machine) shortens the pulse measured. A halved pulse is still caught.
    for (int i = 0; i < pulses.size(); i += 2) {
        const qint64 length = times.at(pulses.at(i + 1)) - times.at(pulses.at(i));
        QVERIFY2(length >= 70 && length <= 250, qPrintable(QString("a pulse of %1 ms").arg(length)));
    }

    // From here only the levels drive it, and they start no pulse.
    journal.clear();
    sensor.checkNiveau(600);
    QCOMPARE(journal.summary(), QStringList { high });
    QTest::qWait(250);
    QCOMPARE(journal.summary(), QStringList { high });
    QCOMPARE(sensor.styleSheet(), blue);
}

void tst_CapteurNiveau::clicksDoNothing()
{
    SysfsFixture sysfs;
    sysfs.addLine(16);
    SysfsJournal journal(sysfs);
    QWidget parent;
    CapteurNiveau sensor(&parent);
    QVERIFY(!sensor.isEnabled());
    bindAndSettle(sensor, journal);
    QVERIFY(!sensor.isEnabled());

    QTest::mouseClick(&sensor, Qt::LeftButton);
    sensor.click();
    QTest::keyClick(&sensor, Qt::Key_Space);
    QTest::qWait(200);
    QCOMPARE(journal.summary(), QStringList());
    QCOMPARE(sensor.styleSheet(), gray);
}

void tst_CapteurNiveau::unboundSwitchIgnoresSamples()
{
    SysfsFixture sysfs;
    sysfs.addLine(16);
    SysfsJournal journal(sysfs);
    QWidget parent;
    CapteurNiveau sensor(&parent);
    sensor.setVolumeCheck_uL(500);
    sensor.setHysteresis_uL(100);

    sensor.checkNiveau(1000);
    sensor.checkNiveau(0);
    sensor.checkNiveau(1000);
    QCOMPARE(journal.summary(), QStringList());
    QCOMPARE(sensor.styleSheet(), QString());

    // The samples left it off, so binding still gives its one pulse.
    bindAndSettle(sensor, journal);
    QCOMPARE(sensor.styleSheet(), gray);
}

// Switched on, the switch keeps its line high when another program makes it
// an input: the guard makes it an output at high in one write.
void tst_CapteurNiveau::directionGuardKeepsOutput()
{
    SysfsFixture sysfs;
    sysfs.addLine(16);
    SysfsJournal journal(sysfs);
    QWidget parent;
    CapteurNiveau sensor(&parent);
    sensor.setVolumeCheck_uL(500);
    sensor.setHysteresis_uL(100);
    bindAndSettle(sensor, journal);
    sensor.checkNiveau(600);
    QCOMPARE(journal.summary("gpio16/value"), QStringList { high });
    journal.clear();

    sysfs.write("gpio16/direction", "in\n");
    QTRY_COMPARE(journal.summary(), QStringList { "gpio16/direction=high" });
    QCOMPARE(sysfs.read("gpio16/value"), QByteArray("1"));
    QCOMPARE(sensor.styleSheet(), blue);
}

GPIO_TEST_MAIN(tst_CapteurNiveau)
#include "tst_capteurniveau.moc"
