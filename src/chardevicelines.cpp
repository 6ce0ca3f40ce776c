/*
 * Asks the kernel about GPIO chips and their lines with read-only info ioctls, so no line is
 * requested or changed. devices() finds the paths, and the two info methods each open the path
 * they are given, ask and close it again; no descriptor is kept between calls. A failure comes
 * back as false with a text built from errno.
 */
#include "chardevicelines.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// A file descriptor closed however the reading ends.
class Device
{
public:
    explicit Device(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~Device()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Reads errno as the failed call left it, so it has to be called straight after the failure,
// before another system call can change it.
QString errorText(const QString &what, const QString &path)
{
    return QStringLiteral("cannot %1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

// The kernel's fixed-size names, ended by a NUL or by the array's end.
QString nameOf(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(strnlen(text, size)));
}

} // namespace

CharDeviceLines::CharDeviceLines(const QString &deviceDir)
    : m_deviceDir(deviceDir.endsWith(QLatin1Char('/')) ? deviceDir : deviceDir + QLatin1Char('/'))
{
}

QStringList CharDeviceLines::devices() const
{
    // At most nine digits, so that toInt() below cannot overflow: 999999999 still fits an int.
    static const QRegularExpression pattern(QStringLiteral("^gpiochip([0-9]{1,9})$"));
    QVector<QPair<int, QString>> found;
    // QDir::System is what makes device nodes appear, as they are neither plain files nor
    // directories.
    for (const QString &entry : QDir(m_deviceDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch match = pattern.match(entry);
        if (match.hasMatch())
            found.append(qMakePair(match.captured(1).toInt(), m_deviceDir + entry));
    }
    // The pairs sort by number first, which puts gpiochip2 before gpiochip10; sorting the paths as
    // text would not.
    std::sort(found.begin(), found.end());
    QStringList paths;
    for (const auto &device : found)
        paths << device.second;
    return paths;
}

bool CharDeviceLines::chipInfo(const QString &device, GpioDeviceInfo *info, QString *error) const
{
    const Device file(device);
    if (file.fd() < 0) {
        *error = errorText(QStringLiteral("open"), device);
        return false;
    }
    gpiochip_info chip;
    std::memset(&chip, 0, sizeof chip);
    if (::ioctl(file.fd(), GPIO_GET_CHIPINFO_IOCTL, &chip) < 0) {
        *error = errorText(QStringLiteral("read the chip info of"), device);
        return false;
    }
    info->path = device;
    info->label = nameOf(chip.label, sizeof chip.label);
    info->lines = chip.lines;
    return true;
}

bool CharDeviceLines::lineInfo(const QString &device, qint64 count, QVector<GpioLine> *lines, QString *error) const
{
    const Device file(device);
    if (file.fd() < 0) {
        *error = errorText(QStringLiteral("open"), device);
        return false;
    }
    lines->clear();
    for (qint64 offset = 0; offset < count; ++offset) {
        gpio_v2_line_info info;
        // The v2 ioctl refuses a request whose padding is not zero, so the struct is cleared anew
        // for each line.
        std::memset(&info, 0, sizeof info);
        info.offset = quint32(offset);
        // A failure part way leaves the lines read so far in the list; the caller has to drop
        // them.
        if (::ioctl(file.fd(), GPIO_V2_GET_LINEINFO_IOCTL, &info) < 0) {
            *error = errorText(QStringLiteral("read the line info of"), device);
            return false;
        }
        GpioLine line;
        line.offset = offset;
        line.name = nameOf(info.name, sizeof info.name);
        line.consumer = nameOf(info.consumer, sizeof info.consumer);
        line.used = info.flags & GPIO_V2_LINE_FLAG_USED;
        line.output = info.flags & GPIO_V2_LINE_FLAG_OUTPUT;
        line.activeLow = info.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW;
        lines->append(line);
    }
    return true;
}
