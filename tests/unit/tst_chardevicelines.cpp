// The character devices as the panel finds and reads them, where they are
// no GPIO chip's: the kernel rig reads real ones (tst_endtoend_names);
// here a directory of plain files shows the order of the devices and what
// a device that cannot be opened or is none says.

#include "sysfsfixture.h"

#include "chardevicelines.h"

#include <QTemporaryDir>

class tst_CharDeviceLines : public QObject
{
    Q_OBJECT

private slots:
    void devicesInOrderOfTheirNumber();
    void failures_data();
    void failures();
};

void tst_CharDeviceLines::devicesInOrderOfTheirNumber()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char *name : {"gpiochip10", "gpiochip2", "gpiochip0", "gpiochipx", "gpiochip", "gpiomem", "tty0"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const CharDeviceLines devices(dir.path());
    QCOMPARE(devices.devices(), (QStringList {dir.filePath("gpiochip0"), dir.filePath("gpiochip2"),
                                              dir.filePath("gpiochip10")}));
}

void tst_CharDeviceLines::failures_data()
{
    QTest::addColumn<QString>("device");   // in the test's directory
    QTest::addColumn<QString>("chipInfo");
    QTest::addColumn<QString>("lineInfo");

    QTest::newRow("none there") << "gpiochip7" << "cannot open %1: No such file or directory"
                                << "cannot open %1: No such file or directory";
    QTest::newRow("a plain file") << "gpiochip0" << "cannot read the chip info of %1: Inappropriate ioctl for device"
                                  << "cannot read the line info of %1: Inappropriate ioctl for device";
}

void tst_CharDeviceLines::failures()
{
    QFETCH(QString, device);
    QFETCH(QString, chipInfo);
    QFETCH(QString, lineInfo);
#ifdef GPIOPANEL_UNDER_QEMU_USER
    // qemu-user answers an ioctl it does not translate, the GPIO ones among
    // them, with ENOSYS before any file sees it; a kernel says ENOTTY.
    chipInfo.replace(QStringLiteral("Inappropriate ioctl for device"), QStringLiteral("Function not implemented"));
    lineInfo.replace(QStringLiteral("Inappropriate ioctl for device"), QStringLiteral("Function not implemented"));
#endif

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile plain(dir.filePath("gpiochip0"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    const QString path = dir.filePath(device);
    const CharDeviceLines devices(dir.path());
    GpioDeviceInfo info;
    QString error;
    QVERIFY(!devices.chipInfo(path, &info, &error));
    QCOMPARE(error, chipInfo.arg(path));
    QVector<GpioLine> lines;
    QVERIFY(!devices.lineInfo(path, 4, &lines, &error));
    QCOMPARE(error, lineInfo.arg(path));
    QVERIFY(lines.isEmpty());
}

GPIO_TEST_MAIN(tst_CharDeviceLines)
#include "tst_chardevicelines.moc"
