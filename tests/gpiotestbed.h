#ifndef GPIOTESTBED_H
#define GPIOTESTBED_H

// Test fixtures shared by every suite: a fake /sys/class/gpio built from
// plain files in a fresh umockdev testbed, a journal of what the program
// writes there (with a way to make the "kernel" refuse a write), and
// captures of the debug stream and of standard error.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <QtTest>

typedef struct _UMockdevTestbed UMockdevTestbed;

// Milliseconds on a steady clock shared by the journal and the message log.
qint64 testClockMs();

class GpioTestbed
{
public:
    GpioTestbed();
    ~GpioTestbed();
    GpioTestbed(const GpioTestbed &) = delete;
    GpioTestbed &operator=(const GpioTestbed &) = delete;

    // The real directory that /sys/class/gpio maps to for the program.
    QString classDir() const { return m_classDir; }
    QString path(const QString &relative) const { return m_classDir + '/' + relative; }

    // A line's directory as the kernel leaves it after an export.
    void addLine(int line, const QByteArray &value = "0\n",
                 const QByteArray &direction = "in\n", const QByteArray &edge = "none\n");

    QByteArray read(const QString &relative) const;
    // The first line of a file, as the program's own reads see it.
    QByteArray firstLine(const QString &relative) const;
    // Writes in place (open, truncate, write, close) as a process on the
    // board would; replacing the file would end the program's watch on it.
    void write(const QString &relative, const QByteArray &text);
    void remove(const QString &relative);
    void link(const QString &relative, const QString &target);

private:
    UMockdevTestbed *m_testbed;
    QString m_classDir;
};

struct SysfsWrite
{
    QString file;     // relative to the testbed's class directory
    QByteArray text;
    qint64 ms;        // testClockMs() at the write
};

// Records every write(2) the process makes below the testbed's class
// directory, except the fixture's own. A refused file answers each write
// with the given errno, as the kernel answers a text it does not take.
class SysfsJournal
{
public:
    explicit SysfsJournal(const GpioTestbed &testbed);
    ~SysfsJournal();
    SysfsJournal(const SysfsJournal &) = delete;
    SysfsJournal &operator=(const SysfsJournal &) = delete;

    QVector<SysfsWrite> writes() const;
    // "file=text" for each write, in order, optionally only those whose file
    // starts with the prefix.
    QStringList summary(const QString &prefix = QString()) const;
    void clear();
    void refuse(const QString &relative, int error);
};

// Collects what the program sends to the debug stream.
class MessageLog
{
public:
    MessageLog();
    ~MessageLog();
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;

    QStringList lines() const;
    int count(const QString &line) const;
    // testClockMs() of each occurrence of the line.
    QVector<qint64> times(const QString &line) const;
    void clear();
};

// Captures what is written to file descriptor 2 while it lives (perror).
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Stops the capture (if still running) and returns its lines.
    QStringList lines();

private:
    int m_saved;
    int m_file;
    QByteArray m_text;
};

// Refuses to run a suite unless /sys is mapped into a testbed: a test run
// outside umockdev's preload would drive the board's real pins.
void requireMockedSysfs(const char *program);

#define GPIO_TEST_MAIN(TestObject)                                     \
    int main(int argc, char *argv[])                                   \
    {                                                                  \
        requireMockedSysfs(argv[0]);                                   \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))            \
            qputenv("QT_QPA_PLATFORM", "offscreen");                   \
        QApplication app(argc, argv);                                  \
        TestObject tc;                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                     \
        return QTest::qExec(&tc, argc, argv);                          \
    }

#endif // GPIOTESTBED_H
