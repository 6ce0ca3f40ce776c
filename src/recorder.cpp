#include "recorder.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Half the second a reader of a running recording may wait for a change.
const int flushInterval = 500;
// A storm of changes (a program toggling a lamp's line in a loop) is written
// as it comes, not kept.
const int flushSize = 64 * 1024;
// What a reader that stopped reading (a paused viewer, "| less", a terminal
// stopped with Ctrl-S) may leave waiting; past it the recording stops, and
// the panel never waits for the reader.
const int pendingLimit = 1024 * 1024;
// How long the end of the recording waits for such a reader, at most.
const int finishWait = 1000;

// The recording the process writes out should it end by exit() from
// inside the event loop, as the toolkit does when the display goes away.
Recorder *recordingAtExit = nullptr;

void finishAtExit()
{
    if (recordingAtExit)
        recordingAtExit->finish();
}

QtMessageHandler previousHandler = nullptr;

// A fatal message ends the process at once: the toolkit's when it finds no
// display to start on. A file made for a recording that never began would
// be left empty, and refused by the next run.
void abandonOnFatal(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg && recordingAtExit)
        recordingAtExit->abandon();
    if (previousHandler)
        previousHandler(type, context, message);
}

// VCD identifier codes: printable ASCII from '!' to '~', as many as needed.
QByteArray identifierCode(int index)
{
    QByteArray code;
    do {
        code += char('!' + index % 94);
        index /= 94;
    } while (index > 0);
    return code;
}

qint64 monotonicMicroseconds()
{
    timespec clock;
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return qint64(clock.tv_sec) * 1000000 + clock.tv_nsec / 1000;
}

QString quoted(const QString &path)
{
    return QStringLiteral("\"%1\"").arg(path);
}

// A line's name as a VCD identifier: no blanks, nothing a viewer would
// take for a scope or a bus.
QByteArray signalName(const QString &name)
{
    QByteArray text = name.toUtf8();
    for (char &c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain)
            c = '_';
    }
    return text;
}

} // namespace

Recorder::Recorder(const QVector<int> &lines, int lampCount, QObject *parent)
    : Recorder(lines, QStringList(), lampCount, parent)
{
}

Recorder::Recorder(const QVector<int> &lines, const QStringList &names, int lampCount, QObject *parent)
    : QObject(parent)
{
    for (int i = 0; i < lines.size(); ++i)
        declare(i < lampCount ? Lamp : Button, lines.at(i), names.value(i));
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(flushInterval);
    connect(&m_flushTimer, &QTimer::timeout, this, &Recorder::flush);
}

Recorder::~Recorder()
{
    finish();
}

void Recorder::declare(Kind kind, int line, const QString &name)
{
    QHash<int, int> &levels = kind == Lamp ? m_lamps : m_buttons;
    if (levels.contains(line))
        return;
    const QByteArray scope = (kind == Lamp ? "lamp" : "button") + QByteArray::number(line);
    // Viewers that flatten the scopes (sigrok-cli, PulseView) show the
    // signals' names alone: each must be unique without its scope.
    const auto taken = [this](const QByteArray &wanted) {
        return std::any_of(m_signals.begin(), m_signals.end(),
                           [&wanted](const Signal &other) { return other.name == wanted; });
    };
    QByteArray signal = signalName(name);
    if (signal.isEmpty() || taken(signal))
        signal = "gpio" + QByteArray::number(line);
    while (taken(signal))
        signal += '_';
    levels.insert(line, m_signals.size());
    m_signals.append({scope, signal, identifierCode(m_signals.size()), 'x'});
    if (kind == Button) {
        m_directions.insert(line, m_signals.size());
        m_signals.append({scope, signal + "_dir", identifierCode(m_signals.size()), 'x'});
    }
}

bool Recorder::start(const QString &path, bool overwrite)
{
    if (path.isEmpty()) {
        m_error = QStringLiteral("--record: the file name is empty");
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    const bool exists = ::stat(name.constData(), &status) == 0;
    if (exists && S_ISDIR(status.st_mode)) {
        m_error = QStringLiteral("--record: %1 is a directory").arg(quoted(path));
        return false;
    }
    const bool regular = exists && S_ISREG(status.st_mode);
    if (regular && !overwrite) {
        m_error = QStringLiteral("--record: %1 exists (--force overwrites it)").arg(quoted(path));
        return false;
    }
    // Without --force the file is made here or not at all: O_EXCL also
    // refuses a symbolic link, dangling or not, put in its place meanwhile.
    // A pipe or a device (/dev/stdout) is written, never truncated.
    // Not blocked by a pipe that no program reads (yet): refused instead.
    int flags = O_WRONLY | O_CLOEXEC | O_NONBLOCK;
    if (!exists)
        flags |= O_CREAT | (overwrite ? O_TRUNC : O_EXCL);
    else if (regular)
        flags |= O_TRUNC;
    m_fd = ::open(name.constData(), flags, 0666);
    if (m_fd < 0) {
        if (errno == EEXIST)
            m_error = QStringLiteral("--record: %1 exists (--force overwrites it)").arg(quoted(path));
        else if (errno == ENXIO && exists && S_ISFIFO(status.st_mode))
            m_error = QStringLiteral("--record: %1 is a pipe that no program reads").arg(quoted(path));
        else
            m_error = QStringLiteral("--record: cannot write %1: %2").arg(quoted(path), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Left non-blocking: a pipe that cannot take more answers EAGAIN, and
    // what it did not take waits for the next flush.
    // A pipe whose reader went away answers EPIPE, which stops the
    // recording, rather than a SIGPIPE that would end the panel.
    if (::fstat(m_fd, &status) == 0 && S_ISFIFO(status.st_mode))
        std::signal(SIGPIPE, SIG_IGN);
    const off_t position = ::lseek(m_fd, 0, SEEK_CUR);
    m_written = position > 0 ? position : 0;
    m_path = path;
    m_start = monotonicMicroseconds();
    LineTrace::setCurrent(this);
    static const bool registered = std::atexit(finishAtExit) == 0;
    if (registered)
        recordingAtExit = this;
    static const bool handling = (previousHandler = qInstallMessageHandler(abandonOnFatal), true);
    Q_UNUSED(handling)
    m_created = !exists;
    return true;
}

qint64 Recorder::now() const
{
    return monotonicMicroseconds() - m_start;
}

void Recorder::bound(Kind, int)
{
    if (recording() && !m_headerWritten)
        writeHeader();
}

void Recorder::lampRead(int line, int level)
{
    change(m_lamps.value(line, -1), level ? '1' : '0');
}

void Recorder::buttonWrote(int line, int level)
{
    change(m_buttons.value(line, -1), level ? '1' : '0');
}

void Recorder::buttonDirection(int line, bool output)
{
    change(m_directions.value(line, -1), output ? '1' : '0');
}

void Recorder::writeHeader()
{
    m_headerWritten = true;
    QByteArray header;
    header += "$date\n\t" + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1() + "\n$end\n";
    header += "$version\n\tgpiopanel --record\n$end\n";
    header += "$comment\n\tTime 0 is " + QByteArray::number(m_start / 1000000) + '.'
              + QByteArray::number(m_start % 1000000).rightJustified(6, '0')
              + " s on the monotonic clock (CLOCK_MONOTONIC).\n"
                "\tlampN/gpioN: the level the lamp on line N read;\n"
                "\tbuttonN/gpioN: the level the button on line N wrote; buttonN/gpioN_dir: 1 while the line is an output;\n"
                "\ta line the board names has its name for gpioN.\n"
                "$end\n";
    header += "$timescale 1 us $end\n";
    QByteArray scope;
    for (const Signal &signal : std::as_const(m_signals)) {
        if (signal.scope != scope) {
            if (!scope.isEmpty())
                header += "$upscope $end\n";
            scope = signal.scope;
            header += "$scope module " + scope + " $end\n";
        }
        header += "$var wire 1 " + signal.code + ' ' + signal.name + " $end\n";
    }
    if (!scope.isEmpty())
        header += "$upscope $end\n";
    header += "$enddefinitions $end\n#0\n$dumpvars\n";
    for (const Signal &signal : std::as_const(m_signals))
        header += 'x' + signal.code + '\n';
    header += "$end\n";
    m_lastTime = 0;
    m_pending += header;
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void Recorder::change(int index, char value)
{
    if (!recording() || index < 0)
        return;
    if (!m_headerWritten)
        writeHeader();
    Signal &signal = m_signals[index];
    if (signal.value == value)
        return;
    signal.value = value;
    const qint64 time = qMax(now(), m_lastTime);
    if (time != m_lastTime) {
        m_pending += '#' + QByteArray::number(time) + '\n';
        m_lastTime = time;
    }
    m_pending += value + signal.code + '\n';
    // A stalled reader is tried again by the timer, or once the bound is
    // reached, not at every change.
    if (m_pending.size() >= (m_readerStalled ? pendingLimit : flushSize))
        flush();
    else if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void Recorder::flush()
{
    m_flushTimer.stop();
    if (!recording() || m_pending.isEmpty())
        return;
    // Writing on would succeed, into a file no one can open any more.
    struct stat status;
    const bool regular = ::fstat(m_fd, &status) == 0 && S_ISREG(status.st_mode);
    if (regular && status.st_nlink == 0) {
        stop(QStringLiteral("%1 was removed").arg(quoted(m_path)));
        return;
    }
    qint64 done = 0;
    const qint64 size = m_pending.size();
    while (done < size) {
        const ssize_t written = ::write(m_fd, m_pending.constData() + done, size_t(size - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (written < 0) {
            const int error = errno;
            // Whole up to the last write that went through: what a reader
            // of the file has seen so far stays a valid recording.
            if (regular && ::ftruncate(m_fd, m_written) != 0) {
                // Nothing more can be done for the file; the reason below is the one to tell.
            }
            stop(QStringLiteral("cannot write %1: %2").arg(quoted(m_path), QString::fromLocal8Bit(std::strerror(error))));
            return;
        }
        done += written;
        m_written += written;
    }
    m_pending.remove(0, int(done));
    m_readerStalled = !m_pending.isEmpty();
    if (!m_readerStalled)
        return;
    if (m_pending.size() > pendingLimit) {
        stop(QStringLiteral("the reader of %1 stopped reading (%2 KiB were waiting)")
                 .arg(quoted(m_path)).arg(m_pending.size() / 1024));
        return;
    }
    m_flushTimer.start();
}

void Recorder::finish()
{
    if (!recording())
        return;
    // A panel closed before its first binding still leaves a recording a
    // viewer opens; the last time marks the end.
    if (!m_headerWritten)
        writeHeader();
    const qint64 end = now();
    if (end > m_lastTime)
        m_pending += '#' + QByteArray::number(end) + '\n';
    flush();
    // A reader that is slow, not gone, gets a moment to take the end.
    const qint64 deadline = monotonicMicroseconds() + qint64(finishWait) * 1000;
    while (recording() && m_readerStalled) {
        const qint64 left = (deadline - monotonicMicroseconds()) / 1000;
        pollfd writable = {m_fd, POLLOUT, 0};
        if (left <= 0 || ::poll(&writable, 1, int(left)) == 0) {
            stop(QStringLiteral("the reader of %1 did not take the end within %2 ms")
                     .arg(quoted(m_path)).arg(finishWait), false);
            break;
        }
        flush();
    }
    if (recording()) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (LineTrace::current() == this)
        LineTrace::setCurrent(nullptr);
    if (recordingAtExit == this)
        recordingAtExit = nullptr;
}

void Recorder::abandon()
{
    if (!recording())
        return;
    if (m_created && m_written == 0) {
        // Only the file this recorder made, not one put in its place since.
        const QByteArray name = QFile::encodeName(m_path);
        struct stat opened;
        struct stat named;
        if (::fstat(m_fd, &opened) == 0 && ::lstat(name.constData(), &named) == 0 && opened.st_dev == named.st_dev
            && opened.st_ino == named.st_ino && S_ISREG(named.st_mode))
            ::unlink(name.constData());
    }
    ::close(m_fd);
    m_fd = -1;
    m_pending.clear();
    if (LineTrace::current() == this)
        LineTrace::setCurrent(nullptr);
    if (recordingAtExit == this)
        recordingAtExit = nullptr;
}

void Recorder::stop(const QString &why, bool panelGoesOn)
{
    std::fprintf(stderr, "gpiopanel: --record: %s; the recording stops here%s\n", qPrintable(why),
                 panelGoesOn ? ", the panel goes on" : "");
    std::fflush(stderr);
    ::close(m_fd);
    m_fd = -1;
    m_pending.clear();
    m_flushTimer.stop();
    m_readerStalled = false;
    if (LineTrace::current() == this)
        LineTrace::setCurrent(nullptr);
    if (recordingAtExit == this)
        recordingAtExit = nullptr;
}
