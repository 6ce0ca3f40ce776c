// A recording into a pipe whose reader is slow or stopped: the panel's one
// thread writes the recording, so a write that waits for the reader would
// stop the lamps, the buttons' guard and the signals with it.

#include "sysfsfixture.h"

#include "recorder.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A FIFO with its reading end open (and not read), so that the recorder's
// open for writing succeeds.
class Fifo
{
public:
    explicit Fifo(const QString &path)
        : m_path(path)
    {
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) == 0)
            m_reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~Fifo()
    {
        if (m_reader >= 0)
            ::close(m_reader);
    }
    Fifo(const Fifo &) = delete;
    Fifo &operator=(const Fifo &) = delete;

    bool isOpen() const { return m_reader >= 0; }
    // Whatever is in the pipe now.
    QByteArray drain()
    {
        QByteArray text;
        char buffer[65536];
        ssize_t got;
        while ((got = ::read(m_reader, buffer, sizeof buffer)) > 0)
            text.append(buffer, int(got));
        return text;
    }

private:
    QString m_path;
    int m_reader = -1;
};

// count changes of lamp 5, toggling.
void toggle(Recorder &recorder, int count)
{
    for (int i = 0; i < count; ++i)
        recorder.lampRead(5, i % 2);
}

} // namespace

class tst_RecorderPipe : public QObject
{
    Q_OBJECT

private slots:
    void stalledReaderNeverBlocks();
    void slowReaderGetsEverything();
    void endWaitsForAStalledReaderOnlyAMoment();

private:
    QTemporaryDir dir;
};

// Megabytes of changes (a program toggling a lamp's line in a loop) into a
// pipe no one reads: every report returns at once, and past the bound the
// recording stops while the panel goes on.
void tst_RecorderPipe::stalledReaderNeverBlocks()
{
    Fifo fifo(dir.filePath("stalled"));
    QVERIFY(fifo.isOpen());
    Recorder recorder({5}, 1);
    QVERIFY2(recorder.start(dir.filePath("stalled"), false), qPrintable(recorder.error()));
    recorder.bound(LineTrace::Lamp, 5);

    QElapsedTimer clock;
    clock.start();
    toggle(recorder, 400000);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!recorder.recording());
}

// A reader that takes its time (a viewer paused, then resumed) misses
// nothing: what the pipe could not take waits and follows.
void tst_RecorderPipe::slowReaderGetsEverything()
{
    Fifo fifo(dir.filePath("slow"));
    QVERIFY(fifo.isOpen());
    const int changes = 20000;   // some 300 KiB, several times what a pipe holds
    QByteArray text;
    {
        Recorder recorder({5}, 1);
        QVERIFY2(recorder.start(dir.filePath("slow"), false), qPrintable(recorder.error()));
        recorder.bound(LineTrace::Lamp, 5);
        toggle(recorder, changes);
        QVERIFY(recorder.recording());
        // The reader comes back; the flush timer hands over the rest.
        const auto levels = [&text] { return text.count("\n0!\n") + text.count("\n1!\n"); };
        QTRY_COMPARE_WITH_TIMEOUT((text += fifo.drain(), levels()), changes, 10000);
        recorder.finish();
        text += fifo.drain();
    }
    QVERIFY(text.startsWith("$date"));
    QCOMPARE(text.count("\n0!\n") + text.count("\n1!\n"), changes);
    // The end's time came last, whole.
    QVERIFY2(text.endsWith('\n') && text.mid(text.lastIndexOf('\n', -2) + 1).startsWith('#'), text.right(40).constData());
}

// At the end the reader gets a moment to take the rest, no more: SIGTERM
// and the window's close end the panel however stalled its reader is.
void tst_RecorderPipe::endWaitsForAStalledReaderOnlyAMoment()
{
    Fifo fifo(dir.filePath("end"));
    QVERIFY(fifo.isOpen());
    Recorder recorder({5}, 1);
    QVERIFY2(recorder.start(dir.filePath("end"), false), qPrintable(recorder.error()));
    recorder.bound(LineTrace::Lamp, 5);
    toggle(recorder, 20000);
    QVERIFY(recorder.recording());
    QElapsedTimer clock;
    clock.start();
    recorder.finish();
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!recorder.recording());
}

GPIO_TEST_MAIN(tst_RecorderPipe)
#include "tst_recorderpipe.moc"
