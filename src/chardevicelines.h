#ifndef CHARDEVICELINES_H
#define CHARDEVICELINES_H

#include "lineinfo.h"

// The kernel's own GPIO character devices, through its v2 uAPI
// (<linux/gpio.h>, Linux 5.10 and later). Not libgpiod: Debian 12's is 1.6,
// which speaks the first uAPI that kernels 7.1 and later no longer have,
// and the panel reads nothing but chip and line info, which the kernel's
// header gives in two ioctls on both Debian 12 and 13.
class CharDeviceLines : public LineInfoSource
{
public:
    explicit CharDeviceLines(const QString &deviceDir = QStringLiteral("/dev/"));

    QStringList devices() const override;
    bool chipInfo(const QString &device, GpioDeviceInfo *info, QString *error) const override;
    bool lineInfo(const QString &device, qint64 count, QVector<GpioLine> *lines, QString *error) const override;

private:
    QString m_deviceDir;
};

#endif // CHARDEVICELINES_H
