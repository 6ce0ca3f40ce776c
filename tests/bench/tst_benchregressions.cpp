// The benchmark must notice when the lamp gets worse. Each case runs the
// bench's quick CPU section with a build of the panel's probe (the real one,
// or one with a regression planted in a copy of the lamp's source) and
// reads the verdicts the report gives. The rows that decide are counts (the
// read(2) calls per change, the paints per rewrite), which load on the
// machine does not move.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

const char *const python = "/usr/bin/python3";

struct Verdicts
{
    QMap<QString, QString> byFigure;
    QStringList over;
    QStringList missing;
};

} // namespace

class BenchRegressions : public QObject
{
    Q_OBJECT

private slots:
    void rowsGoOver_data();
    void rowsGoOver();

private:
    // Runs the bench and the report; false with the reason in *why.
    bool measure(const QString &probe, const QString &out, Verdicts *verdicts, QString *why);
};

void BenchRegressions::rowsGoOver_data()
{
    QTest::addColumn<QString>("probe");
    // The row that must show the regression, and whether it must be over.
    QTest::addColumn<QString>("figure");
    QTest::addColumn<bool>("over");

    const QString asBuilt = QStringLiteral(LAMPPROBE);
    const QString readTwice = QStringLiteral(LAMPPROBE_READTWICE);
    const QString restyle = QStringLiteral(LAMPPROBE_RESTYLE);
    QTest::newRow("as built: its read calls") << asBuilt << "plain change read calls" << false;
    QTest::newRow("as built: its paints per rewrite") << asBuilt << "plain same level paints" << false;
    QTest::newRow("read twice") << readTwice << "plain change read calls" << true;
    QTest::newRow("restyled on every notification") << restyle << "plain same level paints" << true;
}

void BenchRegressions::rowsGoOver()
{
    QFETCH(QString, probe);
    QFETCH(QString, figure);
    QFETCH(bool, over);

    QTemporaryDir out;
    QVERIFY(out.isValid());
    Verdicts verdicts;
    QString why;
    QVERIFY2(measure(probe, out.path(), &verdicts, &why), qPrintable(why));

    // Every row with a target has the figures it is judged against.
    QVERIFY2(verdicts.missing.isEmpty(), qPrintable("no verdict: " + verdicts.missing.join(", ")));
    QVERIFY2(verdicts.byFigure.contains(figure), qPrintable("no row " + figure));
    if (over) {
        QVERIFY2(!verdicts.over.isEmpty(), "no row over its target");
        QCOMPARE(verdicts.byFigure.value(figure), QStringLiteral("over"));
    } else {
        QCOMPARE(verdicts.byFigure.value(figure), QStringLiteral("ok"));
    }
}

bool BenchRegressions::measure(const QString &probe, const QString &out, Verdicts *verdicts, QString *why)
{
    QProcess bench;
    bench.setProcessChannelMode(QProcess::MergedChannels);
    bench.start(QStringLiteral(GPIOBENCH), { "--quick", "--sections", "cpu", "--probe", probe, "--out", out });
    if (!bench.waitForFinished(120000) || bench.exitStatus() != QProcess::NormalExit || bench.exitCode() != 0) {
        *why = "gpiobench failed: " + QString::fromLocal8Bit(bench.readAll());
        return false;
    }
    QProcess report;
    report.setProcessChannelMode(QProcess::MergedChannels);
    report.start(python, { QStringLiteral(BENCH_REPORT), out });
    if (!report.waitForFinished(60000) || report.exitStatus() != QProcess::NormalExit || report.exitCode() != 0) {
        *why = "report.py failed: " + QString::fromLocal8Bit(report.readAll());
        return false;
    }
    QFile file(out + "/verdicts.tsv");
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *why = "no verdicts.tsv";
        return false;
    }
    file.readLine();
    while (!file.atEnd()) {
        const QStringList cells = QString::fromUtf8(file.readLine()).trimmed().split('\t');
        if (cells.size() != 4)
            continue;
        verdicts->byFigure.insert(cells[1], cells[3]);
        if (cells[3] == "over")
            verdicts->over << cells[1];
        else if (cells[3] == "missing")
            verdicts->missing << cells[1];
    }
    return true;
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // The report is the bench's Python script, as script/bench runs it.
    if (!QFileInfo(python).isExecutable()) {
        std::fprintf(stderr, "SKIP: no %s to run bench/report.py (Debian package python3)\n", python);
        return 4;
    }
    BenchRegressions suite;
    return QTest::qExec(&suite, argc, argv);
}

#include "tst_benchregressions.moc"
