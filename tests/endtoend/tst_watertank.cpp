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
    connect(&example, &QProcess::readyReadStandardOutput, &example,
            [&] { output += example.readAllStandardOutput(); });
    example.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    example.start(WATERTANK_BINARY, QStringList());
    QVERIFY2(example.waitForStarted(), qPrintable(example.errorString()));
    auto stop = qScopeGuard([&example] {
        example.terminate();
        example.waitForFinished(5000);
    });

    QTRY_VERIFY_WITH_TIMEOUT(output.contains("watertank: inlet on line 21, level switch on line 16\n"), 10000);
    QCOMPARE(sysfs.firstLine("gpio21/direction"), QByteArray("out"));
    QCOMPARE(sysfs.firstLine("gpio16/direction"), QByteArray("out"));
    QCOMPARE(sysfs.firstLine("gpio21/value"), QByteArray("0"));
    // The switch's binding pulse ends, and nothing flows while closed.
    QTRY_COMPARE(sysfs.firstLine("gpio16/value"), QByteArray("0"));
    QTest::qWait(300);
    QCOMPARE(levels(output), QList<int>());

    sysfs.write("gpio21/value", "1\n");
    QTRY_COMPARE_WITH_TIMEOUT(sysfs.firstLine("gpio16/value"), QByteArray("1"), 20000);
    // The switch came on only once the tank was past 70 %. It got there in
    // steps of 1 %: each tick brings 10 mL and each leak tick takes 10 mL.
    QTRY_VERIFY(!levels(output).isEmpty() && levels(output).last() > 70);
    const QList<int> filling = levels(output);
    QCOMPARE(filling.first(), 1);
    for (int i = 1; i < filling.size(); ++i)
        QCOMPARE(qAbs(filling.at(i) - filling.at(i - 1)), 1);

    // Closed, the tank leaks down and the switch goes off below 50 %.
    sysfs.write("gpio21/value", "0\n");
    QTRY_COMPARE_WITH_TIMEOUT(sysfs.firstLine("gpio16/value"), QByteArray("0"), 30000);
    QTRY_VERIFY(!levels(output).isEmpty() && levels(output).last() < 50);
}

GPIO_TEST_MAIN(tst_WaterTank)
#include "tst_watertank.moc"
