// The answer table on a real board's own chip: inside the board rig's
// emulated Raspberry Pi (gpiopanel.boardrig=1 on its kernel command line)
// only, on the chip labelled BOARDRIG_CHIP (pinctrl-bcm2835). Its pins are
// wired to the board's devices, so the runner writes only the lines that
// are free: the header lines BOARDRIG_LINES names (offsets, as the panel's
// --lines takes them) that no device the device tree enables has taken
// (the kernel's pinmux table). Nothing else is reset or unexported, and a
// row that names another line is left out, saying so. Nothing outside can
// drive a pin of qemu's GPIO model, which raises no interrupt either: a row
// that drives an input is left out too.

#include "answertable.h"
#include "answertarget.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString classDir = QStringLiteral("/sys/class/gpio");

bool insideBoardRig()
{
    QFile cmdline(QStringLiteral("/proc/cmdline"));
    return cmdline.open(QIODevice::ReadOnly)
           && cmdline.readAll().simplified().split(' ').contains("gpiopanel.boardrig=1");
}

// The offsets of a list such as "4-13,16-28,44"; empty when it is not one.
QList<int> offsetsOf(const QString &list)
{
    QList<int> offsets;
    static const QRegularExpression range(QStringLiteral("^(\\d+)(?:-(\\d+))?$"));
    for (const QString &part : list.split(QLatin1Char(','))) {
        const QRegularExpressionMatch m = range.match(part);
        if (!m.hasMatch())
            return {};
        const int first = m.captured(1).toInt();
        const int last = m.captured(2).isEmpty() ? first : m.captured(2).toInt();
        for (int offset = first; offset <= last; ++offset)
            offsets << offset;
    }
    return offsets;
}

// The pins some device holds, by the pin controllers' pinmux tables
// ("pin 14 (gpio14): 3f215040.serial (GPIO UNCLAIMED) function alt5 ...").
bool takenPins(QSet<int> *taken, QString *why)
{
    const QString debug = QStringLiteral("/sys/kernel/debug/pinctrl");
    bool read = false;
    for (const QString &controller : QDir(debug).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile pins(debug + QLatin1Char('/') + controller + QStringLiteral("/pinmux-pins"));
        if (!pins.open(QIODevice::ReadOnly))
            continue;
        read = true;
        static const QRegularExpression pin(QStringLiteral("^pin (\\d+) \\(.*?\\): (.*)$"));
        for (const QByteArray &line : pins.readAll().split('\n')) {
            const QRegularExpressionMatch m = pin.match(QString::fromLatin1(line));
            // A device takes a pin through its mux; a GPIO owner is a line
            // exported or requested, which a free line may be too.
            if (m.hasMatch() && !m.captured(2).startsWith(QLatin1String("(MUX UNCLAIMED)")))
                *taken << m.captured(1).toInt();
        }
    }
    if (!read)
        *why = QStringLiteral("no pinmux table in %1 (debugfs): which pins the devices take is unknown").arg(debug);
    return read;
}

class ChipTarget : public AnswerTarget
{
public:
    bool start() override
    {
        if (!insideBoardRig())
            return fail(QStringLiteral("refusing to write this machine's /sys/class/gpio: only the board rig's "
                                       "emulated Raspberry Pi (gpiopanel.boardrig=1) may"));
        const QString label = QString::fromLocal8Bit(qgetenv("BOARDRIG_CHIP"));
        const QList<int> header = offsetsOf(QString::fromLocal8Bit(qgetenv("BOARDRIG_LINES")));
        if (label.isEmpty() || header.isEmpty())
            return fail(QStringLiteral("BOARDRIG_CHIP and BOARDRIG_LINES name the chip and its header lines"));
        QString why;
        if (!TestChip::find(classDir, label, &testChip, &why))
            return fail(why);
        QSet<int> taken;
        if (!takenPins(&taken, &why))
            return fail(why);
        QList<int> lines;
        for (int offset : header) {
            if (!taken.contains(offset) && offset < testChip.ngpio) {
                free << testChip.line(offset);
                lines << testChip.line(offset);
            }
        }
        if (lines.isEmpty())
            return fail(QStringLiteral("devices take every one of the header lines %1")
                            .arg(QString::fromLocal8Bit(qgetenv("BOARDRIG_LINES"))));
        // As a fresh start finds them: a program before (the panel) may
        // have left them exported.
        resetLines(lines);
        return true;
    }
    bool stop() override { return true; }
    QString error() const override { return m_error; }
    // The series' own answers where the driver's are not named.
    QString platform() const override { return QString::fromLocal8Bit(qgetenv("BOARDRIG_SERIES")); }
    QString describe() const override
    {
        QList<int> lines = free.values();
        std::sort(lines.begin(), lines.end());
        QStringList names;
        for (int line : lines)
            names << QString::number(line);
        return QStringLiteral("kernel %1's own driver on %2, chip %3; its free lines %4")
            .arg(platform(), classDir, testChip.describe(), names.join(QLatin1Char(',')));
    }
    TestChip chip() const override { return testChip; }
    QString file(const QString &relative) const override { return classDir + QLatin1Char('/') + relative; }
    bool drive(int, bool) override { return fail(QStringLiteral("nothing drives a pin of qemu's GPIO model")); }
    // Low first (an output at 0, which the level register keeps), then an
    // input, unexported: as the next row expects a line.
    void resetLines(const QList<int> &lines) override
    {
        for (int line : lines) {
            if (!free.contains(line))
                continue;
            const QString dir = QStringLiteral("gpio%1/").arg(line);
            write(QStringLiteral("export"), QByteArray::number(line));
            write(dir + QStringLiteral("edge"), "none");
            write(dir + QStringLiteral("active_low"), "0");
            write(dir + QStringLiteral("direction"), "low");
            write(dir + QStringLiteral("direction"), "in");
            write(QStringLiteral("unexport"), QByteArray::number(line));
        }
    }
    QString refusal(const Row &row) const override
    {
        for (const Step &step : row.before + row.done)
            if (step.kind == Step::Drive)
                return QStringLiteral("the row drives an input, and qemu's GPIO model takes no level from outside "
                                      "and raises no edge");
        for (int line : row.lines)
            if (!free.contains(line))
                return QStringLiteral("line %1 is no free header line of this board").arg(line);
        return QString();
    }

private:
    void write(const QString &relative, const QByteArray &text) const
    {
        const int fd = ::open(QFile::encodeName(file(relative)).constData(), O_WRONLY);
        if (fd < 0)
            return;
        (void)!::write(fd, text.constData(), size_t(text.size()));
        ::close(fd);
    }
    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    TestChip testChip;
    QSet<int> free;
    QString m_error;
};

} // namespace

std::unique_ptr<AnswerTarget> makeAnswerTarget()
{
    return std::make_unique<ChipTarget>();
}
