// The water-tank example as a program, on plain-file lines under the
// preload: the built example on lines 21 and 16, its inlet driven as the
// panel's button 21 drives it, fills its tank and switches line 16.

#include "sysfsfixture.h"

#include <QProcess>
#include <QScopeGuard>
#include <QRegularExpression>

namespace {

// The tank's levels the example printed so far, in percent.
QList<int> levels(const QByteArray &output)
{
    QList<int> result;
    const QRegularExpression line("^watertank: tank (\\d+) %$", QRegularExpression::MultilineOption);
    auto matches = line.globalMatch(QString::fromLocal8Bit(output));
    while (matches.hasNext())
        result << matches.next().captured(1).toInt();
    return result;
}

// When the example printed each of its lines.
struct Printed
{
    QByteArray line;
    qint64 ms;
};

// testClockMs() at the first report of the level at or after `from`, or -1.
qint64 whenAt(const QVector<Printed> &reports, int percent, qint64 from)
{
    const QByteArray wanted = "watertank: tank " + QByteArray::number(percent) + " %";
    for (const Printed &p : reports) {
        if (p.ms >= from && p.line == wanted)
            return p.ms;
    }
    return -1;
}

} // namespace

class tst_WaterTank : public QObject
{
    Q_OBJECT

private slots:
    void fillsAndSwitches();
};

// The example on fake lines 21 and 16, driven as the panel's button 21 would
// drive its line.
void tst_WaterTank::fillsAndSwitches()
{
    SysfsFixture sysfs;
    sysfs.addLine(16);
    sysfs.addLine(21);

    // The example inherits the preload and the testbed's location, so its
    // /sys is this testbed too.
    QProcess example;
    QByteArray output;
    QVector<Printed> reports;
    QByteArray pending;
    connect(&example, &QProcess::readyReadStandardOutput, &example, [&] {
        const QByteArray more = example.readAllStandardOutput();
        const qint64 now = testClockMs();
        output += more;
        pending += more;
        for (int newline; (newline = pending.indexOf('\n')) >= 0; pending.remove(0, newline + 1))
            reports.append({pending.left(newline), now});
    });
    example.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    example.start(WATERTANK_BINARY, QStringList());
    QVERIFY2(example.waitForStarted(), qPrintable(example.errorString()));
    auto stop = qScopeGuard([&example] {
        example.terminate();
        example.waitForFinished(5000);
    });

    QTRY_VERIFY_WITH_TIMEOUT(output.contains("watertank: inlet on line 21, level switch on line 16\n"), 10000);
    // The inlet, a lamp, is made an output at its closed level in one write.
    QCOMPARE(sysfs.firstLine("gpio21/direction"), QByteArray("low"));
    QCOMPARE(sysfs.firstLine("gpio16/direction"), QByteArray("out"));
    QCOMPARE(sysfs.firstLine("gpio21/value"), QByteArray("0"));
    // The switch's binding pulse ends, and nothing flows while closed.
    QTRY_COMPARE(sysfs.firstLine("gpio16/value"), QByteArray("0"));
    QTest::qWait(300);
    QCOMPARE(levels(output), QList<int>());

    sysfs.write("gpio21/value", "1\n");
    QTRY_COMPARE_WITH_TIMEOUT(sysfs.firstLine("gpio16/value"), QByteArray("1"), 20000);
    // Told in steps of 10 %, each once, and the switch once, past 70 %.
    QTRY_VERIFY_WITH_TIMEOUT(levels(output).contains(100), 10000);
    QCOMPARE(levels(output), (QList<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    QCOMPARE(output.count("watertank: level switch on\n"), 1);
    QVERIFY(output.indexOf("watertank: tank 70 %\n") < output.indexOf("watertank: level switch on\n"));
    QVERIFY(output.indexOf("watertank: level switch on\n") < output.indexOf("watertank: tank 80 %\n"));
    // Full with the inlet open, the level swings between 99 and 100 %: no
    // news, nothing printed.
    const int printed = output.size();
    QTest::qWait(1000);
    QCOMPARE(output.size(), printed);

    // Closed, the tank leaks down and the switch goes off below 50 %.
    const qint64 closed = testClockMs();
    sysfs.write("gpio21/value", "0\n");
    QTRY_COMPARE_WITH_TIMEOUT(sysfs.firstLine("gpio16/value"), QByteArray("0"), 30000);
    QTRY_VERIFY(output.contains("watertank: level switch off\n"));
    const QList<int> all = levels(output);
    QCOMPARE(all.mid(10), (QList<int>{90, 80, 70, 60, 50}));
    QVERIFY(output.indexOf("watertank: tank 50 %\n") < output.indexOf("watertank: level switch off\n"));
    QCOMPARE(output.count("watertank: level switch"), 2);

    // The rates, from when the example reported the levels: filling, 10 mL
    // in every 50 ms less 10 mL out every 200 ms, 1 % in 67 ms; draining,
    // 1 % in 200 ms. Timed over many steps, so that a late tick or two on a
    // busy machine do not count, and bounded from both sides.
    const qint64 at10 = whenAt(reports, 10, 0), at60 = whenAt(reports, 60, 0);
    QVERIFY(at10 >= 0 && at60 > at10);
    const double filling_ms = double(at60 - at10) / 50;
    QVERIFY2(filling_ms >= 55 && filling_ms < 85, qPrintable(QString("filling: 1 percent in %1 ms").arg(filling_ms)));
    const qint64 drained90 = whenAt(reports, 90, closed), drained60 = whenAt(reports, 60, closed);
    QVERIFY(drained90 >= 0 && drained60 > drained90);
    const double draining_ms = double(drained60 - drained90) / 30;
    QVERIFY2(draining_ms >= 175 && draining_ms < 250, qPrintable(QString("draining: 1 percent in %1 ms").arg(draining_ms)));

    // SIGTERM ends it as closing its window does, with status 0: in a
    // sanitizer build, after a leak check that found nothing.
    example.terminate();
    QVERIFY(example.waitForFinished(10000));
    QCOMPARE(example.exitStatus(), QProcess::NormalExit);
    QCOMPARE(example.exitCode(), 0);
}

GPIO_TEST_MAIN(tst_WaterTank)
#include "tst_watertank.moc"
