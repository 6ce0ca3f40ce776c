// The board's interfaces (--sysfs): the legacy one, the per-chip one
// (chip0, as from 6.17 on) beside it, or the per-chip one alone, as a
// kernel built without CONFIG_GPIO_SYSFS_LEGACY. What chip0's files answer
// is in the answer table; here, which files there are in each.

#include "tst_gpioboard.h"

#include "boardio.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

void tst_GpioBoard::sysfsInterfaces_data()
{
    QTest::addColumn<QString>("sysfs");
    QTest::addColumn<QStringList>("root");       // before any export
    QTest::addColumn<QStringList>("exported");   // after chip0's (or the legacy) export of offset 5

    QTest::newRow("legacy") << "legacy" << QStringList({"export", "gpiochip512", "unexport"})
                            << QStringList({"export", "gpio517", "gpiochip512", "unexport"});
    QTest::newRow("both") << "both" << QStringList({"chip0", "export", "gpiochip512", "unexport"})
                          << QStringList({"chip0", "export", "gpio517", "gpiochip512", "unexport"});
    QTest::newRow("chip alone") << "chip" << QStringList({"chip0"}) << QStringList({"chip0"});
}

void tst_GpioBoard::sysfsInterfaces()
{
    QFETCH(QString, sysfs);
    QFETCH(QStringList, root);
    QFETCH(QStringList, exported);

    stopBoard();
    QVERIFY(startBoard({"--base", "512", "--lines", "32", "--label", "gpio-sim-A", "--sysfs", sysfs},
                       dir->path() + QStringLiteral("/interfaces")));
    const QDir::Filters entries = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;
    QCOMPARE(QDir(mount).entryList(entries), root);

    const bool chipView = sysfs != QLatin1String("legacy");
    if (!chipView) {
        QVERIFY(!QFileInfo::exists(gpio("chip0")));
        QCOMPARE(writeText(gpio("export"), "517"), 0);
        QCOMPARE(QDir(mount).entryList(entries), exported);
        return;
    }
    QCOMPARE(QDir(gpio("chip0")).entryList(entries),
             QStringList({"export", "label", "ngpio", "subsystem", "uevent", "unexport"}));
    QCOMPARE(readText(gpio("chip0/label")), QByteArray("gpio-sim-A\n"));
    QCOMPARE(readText(gpio("chip0/ngpio")), QByteArray("32\n"));
    // export and unexport are 0200: write-only, even for root.
    for (const char *file : {"chip0/export", "chip0/unexport"}) {
        QCOMPARE(QFileInfo(gpio(QLatin1String(file))).permissions() & (QFile::ReadOwner | QFile::WriteOwner),
                 QFile::Permissions(QFile::WriteOwner));
        QCOMPARE(readText(gpio(QLatin1String(file))), QByteArray("!errno ") + QByteArray::number(EACCES));
    }

    QCOMPARE(writeText(gpio("chip0/export"), "5"), 0);
    QCOMPARE(QDir(mount).entryList(entries), exported);
    QVERIFY(QDir(gpio("chip0")).entryList(entries).contains(QStringLiteral("gpio5")));
    QVERIFY(QFileInfo(gpio("chip0/gpio5")).isDir());
    QCOMPARE(QDir(gpio("chip0/gpio5")).entryList(entries), QStringList({"direction", "value"}));
    QCOMPARE(readText(gpio("chip0/gpio5/direction")), QByteArray("in\n"));

    // The outside world drives an input; without the legacy interface the
    // drive names it by its offset on chip0.
    QCOMPARE(runDrive(sysfs == QLatin1String("chip") ? 5 : 517, QStringLiteral("1")), 0);
    QCOMPARE(readText(gpio("chip0/gpio5/value")), QByteArray("1\n"));

    // A descriptor kept open across the unexport belongs to no line, in
    // either view.
    const int kept = ::open(QFile::encodeName(gpio("chip0/gpio5/direction")).constData(), O_RDWR);
    QVERIFY(kept >= 0);
    const int keptLegacy = sysfs == QLatin1String("both")
        ? ::open(QFile::encodeName(gpio("gpio517/direction")).constData(), O_RDWR) : -1;
    QCOMPARE(writeText(gpio("chip0/unexport"), "5"), 0);
    QVERIFY(!QFileInfo::exists(gpio("chip0/gpio5")));
    QVERIFY(!QFileInfo::exists(gpio("gpio517")));
    QCOMPARE(::write(kept, "out", 3), ssize_t(-1));
    QCOMPARE(errno, ENODEV);
    char buffer[8];
    QCOMPARE(::pread(kept, buffer, sizeof buffer, 0), ssize_t(-1));
    QCOMPARE(errno, ENODEV);
    ::close(kept);
    if (keptLegacy >= 0) {
        QCOMPARE(::write(keptLegacy, "out", 3), ssize_t(-1));
        QCOMPARE(errno, ENODEV);
        ::close(keptLegacy);
    }
}
