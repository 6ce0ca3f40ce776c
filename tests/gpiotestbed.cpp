// umockdev's headers pull in GLib, whose "signals" clashes with Qt's keyword:
// they must come before any Qt header.
#include <umockdev.h>

#include "gpiotestbed.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

// Builds a fake GPIO class directory in a umockdev testbed and lets a test watch what its own
// process does there. Writes are seen by defining write and writev in the test program itself:
// each call looks up the file behind its descriptor, is journalled if that file lies in the
// testbed, and then either fails with a chosen errno or goes on to the next definition. The
// journal and the message log each keep their records behind a file-level pointer that is non-null
// only while the owning object lives, so one of each may exist at a time. Both stamp their entries
// with this clock, so their times can be compared.
qint64 testClockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// The mutex guards writes and refusals, which several threads may reach through write(); classDir
// is set before the state is published and stays fixed afterwards.
struct JournalState
{
    std::mutex mutex;
    QString classDir;
    QVector<SysfsWrite> writes;
    QHash<QString, int> refusals;
};

JournalState *journal = nullptr;
// Set while the fixture itself writes, and while the journal records, so
// that neither shows up in the journal.
thread_local bool fixtureWriting = false;

void fatal(const char *program, const char *what)
{
    std::fprintf(stderr, "%s: %s\n", program, what);
    std::fflush(stderr);
    // Leaves at once with status 2, running no destructors or exit handlers.
    std::_Exit(2);
}

// Records a write below the testbed and returns the errno a test asked the
// "kernel" to answer it with, or 0 to let the write through.
int journalWrite(int fd, const QByteArray &text)
{
    if (!journal || fixtureWriting)
        return 0;
    // Stops recursion: a write made by the code below would otherwise come back here and lock the
    // same mutex twice. The flag is per thread, so other threads are still recorded meanwhile.
    fixtureWriting = true;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    // readlink adds no terminating zero, so the length travels with the buffer. On failure it is
    // -1, and the write passes unrecorded.
    const ssize_t length = readlink(link, target, sizeof target - 1);
    int refusal = 0;
    if (length > 0) {
        const QString file = QString::fromLocal8Bit(target, int(length));
        std::lock_guard<std::mutex> lock(journal->mutex);
        // The added slash keeps siblings out: ".../class/gpiochip0/base" does not match, while
        // ".../class/gpio/gpio5/value" does and is stored as "gpio5/value".
        const QString prefix = journal->classDir + '/';
        if (file.startsWith(prefix)) {
            const QString relative = file.mid(prefix.size());
            // Appended before the refusal is looked up, so refused writes appear in the journal
            // too. A file without a refusal yields 0.
            journal->writes.append({relative, text, testClockMs()});
            refusal = journal->refusals.value(relative);
        }
    }
    fixtureWriting = false;
    return refusal;
}

} // namespace

// Every write(2) and writev(2) of the process passes here first (the C++
// streams use both). Writes below the testbed are recorded, and refused where
// a test asked for it; all go on otherwise unchanged to the next definition
// (umockdev's, then the C library's).
extern "C" ssize_t write(int fd, const void *buffer, size_t count)
{
    using WriteFunction = ssize_t (*)(int, const void *, size_t);
    // RTLD_NEXT searches after this object, so the lookup cannot find this very function and loop.
    // It is done once, on the first call.
    static const WriteFunction next =
        reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));

    if (journal && !fixtureWriting) {
        const int refusal = journalWrite(fd, QByteArray(static_cast<const char *>(buffer), int(count)));
        if (refusal) {
            // Looks to the caller like a failed system call; nothing reaches the file.
            errno = refusal;
            return -1;
        }
    }
    return next(fd, buffer, count);
}

extern "C" ssize_t writev(int fd, const struct iovec *vector, int count)
{
    using WritevFunction = ssize_t (*)(int, const struct iovec *, int);
    static const WritevFunction next =
        reinterpret_cast<WritevFunction>(dlsym(RTLD_NEXT, "writev"));

    if (journal && !fixtureWriting) {
        // Joins the pieces so that one call makes one entry: "1" and "\n" are recorded as "1\n".
        QByteArray text;
        for (int i = 0; i < count; ++i)
            text.append(static_cast<const char *>(vector[i].iov_base), int(vector[i].iov_len));
        const int refusal = journalWrite(fd, text);
        if (refusal) {
            errno = refusal;
            return -1;
        }
    }
    return next(fd, vector, count);
}

void requireMockedSysfs(const char *program)
{
    // The library is loaded only through LD_PRELOAD: nothing links it.
    void *preload = dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD yields a handle only if the library is already in the process, but still takes a
    // reference, which is given back here.
    if (preload)
        dlclose(preload);
    else
        fatal(program, "not running under umockdev's preload library; run it through "
                       "'umockdev-wrapper' (ctest does). Refusing to start: without the "
                       "preload the tests would drive the real /sys/class/gpio.");
}

GpioTestbed::GpioTestbed()
    : m_testbed(umockdev_testbed_new())
{
    gchar *sys = umockdev_testbed_get_sys_dir(m_testbed);
    const QString classDir = QString::fromLocal8Bit(sys) + "/class/gpio";
    g_free(sys);
    QDir().mkpath(classDir);
    // Must be canonical, because journalWrite compares it with the resolved paths that
    // /proc/self/fd gives. The directory has to exist by now, or the result would be empty.
    m_classDir = QFileInfo(classDir).canonicalFilePath();

    write("export", QByteArray());
    write("unexport", QByteArray());

    // Prove that the program's /sys/class/gpio is this directory before any
    // test lets the program write there.
    const QByteArray marker = "testbed-marker";
    write(marker, QByteArray());
    // The marker was created through the real path and is opened through the mapped one, so
    // success shows that both lead to the same directory.
    const int fd = ::open("/sys/class/gpio/testbed-marker", O_RDONLY);
    if (fd < 0)
        fatal("GpioTestbed", "/sys/class/gpio is not mapped into the umockdev testbed");
    ::close(fd);
    remove(marker);
}

GpioTestbed::~GpioTestbed()
{
    // Removes the testbed's directory with everything in it.
    g_object_unref(m_testbed);
}

void GpioTestbed::addLine(int line, const QByteArray &value, const QByteArray &direction,
                          const QByteArray &edge)
{
    const QString dir = QString("gpio%1").arg(line);
    // The directory must exist before the writes below, which abort the test if they cannot create
    // their file. Adding a line again overwrites its four files.
    QDir().mkpath(path(dir));
    write(dir + "/direction", direction);
    write(dir + "/value", value);
    write(dir + "/edge", edge);
    write(dir + "/active_low", "0\n");
}

QByteArray GpioTestbed::read(const QString &relative) const
{
    // A missing file and an empty one both give an empty result.
    QFile file(path(relative));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QByteArray GpioTestbed::firstLine(const QString &relative) const
{
    const QByteArray text = read(relative);
    const int newline = text.indexOf('\n');
    return newline < 0 ? text : text.left(newline);
}

void GpioTestbed::write(const QString &relative, const QByteArray &text)
{
    // Stays set until after close(), since QFile may hold the text in its buffer and issue the
    // real write only then.
    fixtureWriting = true;
    QFile file(path(relative));
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(text) == text.size();
    file.close();
    fixtureWriting = false;
    if (!written)
        qFatal("GpioTestbed: cannot write %s", qPrintable(path(relative)));
}

void GpioTestbed::remove(const QString &relative)
{
    QFile::remove(path(relative));
}

void GpioTestbed::link(const QString &relative, const QString &target)
{
    // QFile::link does not replace an existing name, so the old entry goes first; it is no error
    // if there was none.
    QFile::remove(path(relative));
    if (!QFile::link(target, path(relative)))
        qFatal("GpioTestbed: cannot link %s", qPrintable(path(relative)));
}

SysfsJournal::SysfsJournal(const GpioTestbed &testbed)
{
    auto *state = new JournalState;
    state->classDir = testbed.classDir();
    journal = state;
}

SysfsJournal::~SysfsJournal()
{
    JournalState *state = journal;
    // Unpublished before it is deleted, so that later writes skip the journal instead of reaching
    // freed memory.
    journal = nullptr;
    delete state;
}

QVector<SysfsWrite> SysfsJournal::writes() const
{
    std::lock_guard<std::mutex> lock(journal->mutex);
    return journal->writes;
}

// Text keeps its newline, so writing "1\n" to gpio5/value gives "gpio5/value=1\n". An empty prefix
// matches every file.
QStringList SysfsJournal::summary(const QString &prefix) const
{
    QStringList result;
    for (const SysfsWrite &w : writes()) {
        if (w.file.startsWith(prefix))
            result << w.file + '=' + QString::fromLocal8Bit(w.text);
    }
    return result;
}

void SysfsJournal::clear()
{
    std::lock_guard<std::mutex> lock(journal->mutex);
    // Refusals stay in force; only the recorded writes are dropped.
    journal->writes.clear();
}

// The name must equal the journalled one exactly, such as "gpio5/value". A second call replaces
// the errno, and 0 lets writes through again.
void SysfsJournal::refuse(const QString &relative, int error)
{
    std::lock_guard<std::mutex> lock(journal->mutex);
    journal->refusals.insert(relative, error);
}

namespace {

struct LoggedMessage
{
    qint64 ms;
    QString text;
};

std::mutex messageMutex;
QVector<LoggedMessage> *messages = nullptr;
QtMessageHandler previousHandler = nullptr;

// Keeps debug messages to itself and forwards the other types, so warnings still reach the earlier
// handler. Forwarding happens after the lock is released, because a handler that logs would
// otherwise deadlock here.
void collectMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        std::lock_guard<std::mutex> lock(messageMutex);
        if (messages && type == QtDebugMsg) {
            messages->append({testClockMs(), text});
            return;
        }
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

} // namespace

MessageLog::MessageLog()
{
    // Held across the installation, so a message from another thread waits until previousHandler
    // is set.
    std::lock_guard<std::mutex> lock(messageMutex);
    messages = new QVector<LoggedMessage>;
    previousHandler = qInstallMessageHandler(collectMessage);
}

MessageLog::~MessageLog()
{
    // The handler is restored before the list goes; a call already under way then finds a null
    // list and forwards its message.
    qInstallMessageHandler(previousHandler);
    std::lock_guard<std::mutex> lock(messageMutex);
    delete messages;
    messages = nullptr;
}

QStringList MessageLog::lines() const
{
    std::lock_guard<std::mutex> lock(messageMutex);
    QStringList result;
    for (const LoggedMessage &m : *messages)
        result << m.text;
    return result;
}

// Counts messages equal to the whole line, not those that merely contain it.
int MessageLog::count(const QString &line) const
{
    return lines().count(line);
}

QVector<qint64> MessageLog::times(const QString &line) const
{
    std::lock_guard<std::mutex> lock(messageMutex);
    QVector<qint64> result;
    for (const LoggedMessage &m : *messages) {
        if (m.text == line)
            result << m.ms;
    }
    return result;
}

void MessageLog::clear()
{
    std::lock_guard<std::mutex> lock(messageMutex);
    messages->clear();
}

StderrCapture::StderrCapture()
{
    // Pushes out earlier buffered text so that it does not land in the capture.
    std::fflush(stderr);
    char name[] = "/tmp/stderr-capture-XXXXXX";
    m_file = mkstemp(name);
    if (m_file < 0)
        qFatal("StderrCapture: cannot create a capture file");
    // The open descriptor keeps the nameless file alive, and it vanishes on close even if the test
    // crashes.
    unlink(name);
    m_saved = dup(STDERR_FILENO);
    dup2(m_file, STDERR_FILENO);
}

StderrCapture::~StderrCapture()
{
    // Gives standard error back if the test never asked for the lines.
    lines();
}

QStringList StderrCapture::lines()
{
    // Only the first call ends the capture; m_file is then -1, and later calls split the stored
    // text again.
    if (m_file >= 0) {
        // Must precede the switch back, or buffered text would go to the real standard error.
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        // The duplicated descriptor shares its offset with this one, which therefore stands after
        // the last captured byte.
        lseek(m_file, 0, SEEK_SET);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_file, buffer, sizeof buffer)) > 0)
            m_text.append(buffer, int(n));
        ::close(m_file);
        m_file = -1;
    }
    QStringList result = QString::fromLocal8Bit(m_text).split('\n');
    // "a\nb\n" splits into "a", "b" and an empty tail, which is dropped; with nothing captured the
    // list ends up empty.
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}
