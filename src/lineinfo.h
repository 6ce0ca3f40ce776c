#ifndef LINEINFO_H
#define LINEINFO_H

#include <QString>
#include <QStringList>
#include <QVector>

// What the kernel says of a line through its chip's character device: the
// name a device tree or a simulator gives it, and who holds it for what.
struct GpioLine
{
    qint64 offset = 0;
    QString name;        // empty: the line has none
    QString consumer;    // who requested it, when used
    bool used = false;
    bool output = false;
    bool activeLow = false;
};

// A character device's chip info.
struct GpioDeviceInfo
{
    QString path;        // /dev/gpiochipX
    QString label;       // cut by the kernel to 31 bytes
    qint64 lines = 0;
};

// The GPIO character devices, read only: chip info and line info, never a
// request, so that reading them takes no line from anyone. An interface
// so that the tests give the panel named lines without a kernel.
class LineInfoSource
{
public:
    virtual ~LineInfoSource() = default;

    // The devices there are, /dev/gpiochipX paths, in order of X.
    virtual QStringList devices() const = 0;
    // Each returns false, with why in *error, when the device cannot be
    // opened or read.
    virtual bool chipInfo(const QString &device, GpioDeviceInfo *info, QString *error) const = 0;
    virtual bool lineInfo(const QString &device, qint64 count, QVector<GpioLine> *lines, QString *error) const = 0;
};

#endif // LINEINFO_H
