#include "tst_scriptrun.h"

#include <QFile>
#include <QtTest>

// Where the chip's character device names its lines, the question names
// each line it will drive, and says which are used and by what: as the
// panel's --list-chips lists them, here a stand-in's listing.
void tst_ScriptRun::consentNamesLines_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("lines");      // as the question numbers them
    QTest::addColumn<QStringList>("named");  // as it names them; none: no names

    const QStringList named {"512 GPIO0", "513 GPIO1: used by \"sysfs\", output()"};
    QTest::newRow("numbers") << QStringList {"--lines", "512-514"} << "512 to 514" << named;
    QTest::newRow("names") << QStringList {"--lines", "GPIO1,GPIO0"} << "513, 512"
                           << QStringList {named.at(1), named.at(0)};
    QTest::newRow("a name on the chip") << QStringList {"--chip", "gpio-mockup-A", "--lines", "GPIO0,2"}
                                        << "512, 514" << QStringList {named.at(0)};
    QTest::newRow("no line named so") << QStringList {"--lines", "GPIO9"}
        << "as --lines GPIO9 choose them, which the panel checks before it writes anything" << QStringList();
    QTest::newRow("lines without names") << QStringList {"--lines", "514"} << "514" << QStringList();
}

void tst_ScriptRun::consentNamesLines()
{
    QFETCH(QStringList, options);
    QFETCH(QString, lines);
    QFETCH(QStringList, named);
    const QString root = dir->filePath(QStringLiteral("board"));
    const QString gpio = root + QStringLiteral("/sys/class/gpio");
    QVERIFY(makePlainBoard(gpio));
    // Asked for its list of chips only: the question is refused before
    // any panel would start.
    panel = dir->filePath(QStringLiteral("listing-panel"));
    QFile stub(panel);
    QVERIFY(stub.open(QIODevice::WriteOnly));
    stub.write("#!/bin/sh\n"
               "[ \"$1\" = --list-chips ] || exit 2\n"
               "cat <<'EOF'\n"
               "gpiochip512 \"gpio-mockup-A\": base 512, 3 lines (512-514), exported: none\n"
               "  0: GPIO0 (512)\n"
               "  1: GPIO1 (513): used by \"sysfs\", output()\n"
               "  2: unnamed (514)\n"
               "EOF\n");
    stub.close();
    QVERIFY(stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    start(options, QProcessEnvironment(), root);
    QVERIFY(run->wait(20000));
    QCOMPARE(run->exitCode(), 1);
    QVERIFY2(output().contains(QStringLiteral("the panel will drive this board's REAL lines (%1).\n").arg(lines).toLatin1()),
             output().constData());
    QByteArray said;
    for (const QString &line : named)
        said += "run:   " + line.toUtf8() + '\n';
    if (named.isEmpty())
        QVERIFY2(!output().contains("By the names the board gives them:"), output().constData());
    else
        QVERIFY2(output().contains("run: By the names the board gives them:\n" + said), output().constData());
    QFile exported(gpio + QStringLiteral("/export"));
    QVERIFY(exported.open(QIODevice::ReadOnly));
    QCOMPARE(exported.readAll(), QByteArray());
}
