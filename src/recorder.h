#ifndef RECORDER_H
#define RECORDER_H

#include "linetrace.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QStringList>
#include <QVector>

// The recording of --record FILE: a Value Change Dump (IEEE 1364 VCD) of the
// panel's lines, for a waveform viewer (GTKWave, PulseView, sigrok-cli).
// Each lamp is a scope lampN with one signal gpioN, the level it read; each
// button a scope buttonN with gpioN, the level it wrote, and dir, 1 while its
// line is an output. Times are microseconds on the monotonic clock from
// start(). The header comes at the first binding (it names every line the
// panel will bind); the changes are kept in memory and written at least every
// half second, and at the end.
//
// A recording that cannot be written (a full disk, a file removed) stops with
// one line on standard error; the panel goes on without it. The panel never
// waits for a reader that stopped reading a pipe: what the pipe cannot take
// waits in memory, up to a bound past which the recording stops.
class Recorder : public QObject, public LineTrace
{
    Q_OBJECT

public:
    // The panel's lines in binder order: the first lampCount are lamps, the
    // rest buttons.
    explicit Recorder(const QVector<int> &lines, int lampCount = 16, QObject *parent = nullptr);
    // With the lines' names (an empty one where a line has none), after
    // which the signals are called.
    Recorder(const QVector<int> &lines, const QStringList &names, int lampCount = 16, QObject *parent = nullptr);
    // Ends the recording, if finish() has not.
    ~Recorder() override;

    // Opens the file for the recording and installs the recorder as the
    // widgets' trace. An existing regular file is refused unless overwrite;
    // a directory always. false, with the reason in error(), when it cannot.
    bool start(const QString &path, bool overwrite);
    QString error() const { return m_error; }
    bool recording() const { return m_fd >= 0; }
    // Gives up a recording that has not begun: the file start() made, still
    // empty, is removed. For a panel that cannot start after all.
    void abandon();

    void bound(Kind kind, int line) override;
    void lampRead(int line, int level) override;
    void buttonWrote(int line, int level) override;
    void buttonDirection(int line, bool output) override;

public slots:
    // Writes what the recording holds in memory.
    void flush();
    // Ends the recording: writes what is left, and the time of the end.
    void finish();
private:
    struct Signal
    {
        QByteArray scope;
        QByteArray name;
        QByteArray code;
        char value;
    };

    void declare(Kind kind, int line, const QString &name);
    void change(int index, char value);
    void writeHeader();
    void stop(const QString &why, bool panelGoesOn = true);
    qint64 now() const;

    QString m_path;
    QString m_error;
    int m_fd = -1;
    qint64 m_start = 0;
    qint64 m_lastTime = -1;
    bool m_headerWritten = false;
    // The file's size after the last whole write: a failed one is cut back
    // to it, so that the file stays readable.
    qint64 m_written = 0;
    // start() made the file (it was not there before).
    bool m_created = false;
    QVector<Signal> m_signals;
    // Signal indexes by line: a lamp's level, a button's level and dir.
    QHash<int, int> m_lamps;
    QHash<int, int> m_buttons;
    QHash<int, int> m_directions;
    QByteArray m_pending;
    // The last flush left some of m_pending unwritten: the reader of a pipe
    // is not keeping up.
    bool m_readerStalled = false;
    QTimer m_flushTimer;
};

#endif // RECORDER_H
