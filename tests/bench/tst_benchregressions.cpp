// The benchmark must notice when the lamp gets worse. Each case of
// rowsGoOver runs the bench's quick CPU section with a build of the panel's
// probe (the real one, or one with a regression planted in a copy of the
// lamp's source) and reads the verdicts the report gives. The rows that
// decide are counts (the read(2) calls per change, the paints per rewrite),
// which load on the machine does not move. The report's own rules, on
// figures made up for them: verdicts.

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
    void verdicts_data();
    void verdicts();

private:
    bool report(const QString &out, Verdicts *verdicts, QString *why);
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

// A run of three, each figure the same in every run: section, figure, then
// subject=value pairs.
void BenchRegressions::verdicts_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("figure");
    QTest::addColumn<QString>("verdict");

    // Without its baseline a row with a target is not judged ok, nor left out.
    QTest::newRow("a rewrite without its change")
        << QStringList { "cpu|plain same level|panel=50|qtfloor=40" } << "plain same level" << "missing";
    QTest::newRow("a ratio without its baseline")
        << QStringList { "cpu|plain change|panel=200" } << "plain change" << "missing";
    QTest::newRow("a count without its baseline")
        << QStringList { "cpu|plain change read calls|panel=3" } << "plain change read calls" << "missing";
    QTest::newRow("a rewrite set against its change")
        << QStringList { "cpu|plain same level|panel=50|qtfloor=40", "cpu|plain change|panel=220|qtfloor=210" }
        << "plain same level" << "ok";
    // A storm's lag against the floor's in the same run, not a fixed 50 ms.
    QTest::newRow("a lag far behind the floor's")
        << QStringList { "storm|plain lag after the storm|panel=34.7|qtfloor=0.47" } << "plain lag after the storm"
        << "over";
    QTest::newRow("a lag within three of the floor's")
        << QStringList { "storm|plain lag after the storm|panel=1.2|qtfloor=0.5" } << "plain lag after the storm"
        << "ok";
    QTest::newRow("no lag, nor the floor's")
        << QStringList { "storm|plain lag after the storm|panel=0|qtfloor=0" } << "plain lag after the storm" << "ok";
    QTest::newRow("a lag where the floor had none")
        << QStringList { "storm|plain lag after the storm|panel=2|qtfloor=0" } << "plain lag after the storm"
        << "over";
    QTest::newRow("the storm's CPU")
        << QStringList { "storm|plain CPU for the storm|panel=166|qtfloor=100" } << "plain CPU for the storm"
        << "over";
    QTest::newRow("growth beside the floor's")
        << QStringList { "growth|plain change growth 256/16|panel=1.69|qtfloor=1.56" } << "plain change growth 256/16"
        << "ok";
    QTest::newRow("growth beyond the floor's")
        << QStringList { "growth|plain change growth 256/16|panel=1.69|qtfloor=1.10" } << "plain change growth 256/16"
        << "over";
    QTest::newRow("the guard in the whole window")
        << QStringList { "guard|plain CPU per in, whole window|panel=140|qtfloor=100" }
        << "plain CPU per in, whole window" << "over";
    QTest::newRow("a second read per change")
        << QStringList { "cpu|plain change read calls|panel=4|qtfloor=3" } << "plain change read calls" << "over";
    QTest::newRow("a paint per rewrite")
        << QStringList { "cpu|plain same level paints|panel=1|qtfloor=0" } << "plain same level paints" << "over";
}

void BenchRegressions::verdicts()
{
    QFETCH(QStringList, rows);
    QFETCH(QString, figure);
    QFETCH(QString, verdict);

    QTemporaryDir out;
    QVERIFY(out.isValid());
    QFile results(out.filePath("results.tsv"));
    QVERIFY(results.open(QIODevice::WriteOnly | QIODevice::Text));
    results.write("section\tfigure\tsubject\trun\tvalue\tunit\n");
    for (const QString &row : rows) {
        const QStringList cells = row.split('|');
        for (int i = 2; i < cells.size(); ++i) {
            const QStringList subject = cells[i].split('=');
            for (int run = 1; run <= 3; ++run)
                results.write(QString("%1\t%2\t%3\t%4\t%5\tx\n")
                                  .arg(cells[0], cells[1], subject[0]).arg(run).arg(subject[1]).toUtf8());
        }
    }
    results.close();

    Verdicts verdicts;
    QString why;
    QVERIFY2(report(out.path(), &verdicts, &why), qPrintable(why));
    QCOMPARE(verdicts.byFigure.value(figure), verdict);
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
    return report(out, verdicts, why);
}

bool BenchRegressions::report(const QString &out, Verdicts *verdicts, QString *why)
{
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
