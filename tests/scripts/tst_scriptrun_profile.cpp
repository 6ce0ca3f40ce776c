#include "tst_scriptrun.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

// --profile bcm2835: the emulated board serves a Raspberry Pi's chip (54
// lines from 512), and the panel binds the Pi's free header lines as a Pi's
// configuration chooses them, unless the command line names its own.
void tst_ScriptRun::runsPiProfile_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QList<int>>("offsets");   // on the Pi's chip, in binding order
    QTest::addColumn<QByteArray>("hint");      // the first lamp's line

    QList<int> header;
    for (int offset = 4; offset <= 13; ++offset)
        header << offset;
    for (int offset = 16; offset <= 28; ++offset)
        header << offset;
    header << 44;
    QTest::newRow("the Pi's free header lines") << QStringList() << header << QByteArray("gpio516/value");
    QList<int> given;
    for (int offset = 2; offset <= 25; ++offset)
        given << offset;
    QTest::newRow("lines of the command line's own")
        << QStringList {QStringLiteral("--chip"), QStringLiteral("pinctrl-bcm2835"), QStringLiteral("--lines"),
                        QStringLiteral("2-25")}
        << given << QByteArray("gpio514/value");
}

void tst_ScriptRun::runsPiProfile()
{
    QFETCH(QStringList, options);
    QFETCH(QList<int>, offsets);
    QFETCH(QByteArray, hint);

    start(QStringList {QStringLiteral("--emulated"), QStringLiteral("--profile"), QStringLiteral("bcm2835")} + options);
    QTRY_VERIFY_WITH_TIMEOUT(output().contains("run: the panel has bound its lines."), 30000);
    QVERIFY2(output().contains("echo 1 > ") && output().contains(hint), output().constData());
    QFile journal(session() + QStringLiteral("/journal.txt"));
    QVERIFY2(journal.open(QIODevice::ReadOnly), qPrintable(journal.fileName()));
    QList<int> exported;
    static const QRegularExpression exportWrite(QStringLiteral(" export \"(\\d+)\" ok$"));
    for (const QByteArray &line : journal.readAll().split('\n')) {
        const QRegularExpressionMatch m = exportWrite.match(QString::fromLatin1(line));
        if (m.hasMatch())
            exported << m.captured(1).toInt() - 512;
    }
    QCOMPARE(exported, offsets);
    QVERIFY(interrupt());
}
