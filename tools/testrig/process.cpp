/*
 * Runs one child at a time for each Process object and watches it by polling. start() prepares
 * descriptors, path and environment, forks, and learns through a close-on-exec pipe whether
 * execve() worked. From then on m_pid, m_reaped and m_status hold the child's state: wait()
 * records its end, and running(), end() and the destructor go through wait(). Output lands in
 * nameless files that output() and errors() can reread, or in a pipe that readLine() drains into
 * m_lineBuffer. Those files outlive the child, until the next start() or the destructor.
 */
#include "process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace testrig {

std::string findProgram(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The bound is inclusive so that an empty last entry counts: with "/bin:" start becomes 5, the
    // size, and one more turn tries the current directory.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = (end > start ? dirs.substr(start, end - start) : ".") + '/' + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

void sleepMs(int ms)
{
    // tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns. A signal may cut
    // the sleep short, so callers need a deadline of their own, as wait() has.
    const timespec pause { ms / 1000, (ms % 1000) * 1000000L };
    nanosleep(&pause, nullptr);
}

long long monotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {

long long monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// A file of no name, gone with its last descriptor.
int anonymousFile()
{
    const char *dir = std::getenv("TMPDIR");
    const std::string where = dir && *dir ? dir : "/tmp";
    // Not every file system supports O_TMPFILE; the fallback makes a named file and unlinks it at
    // once.
    int fd = open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string pattern = where + "/testrig.XXXXXX";
    fd = mkostemp(&pattern[0], O_CLOEXEC);
    if (fd >= 0)
        unlink(pattern.c_str());
    return fd;
}

std::string readAllOf(int fd)
{
    std::string content;
    if (fd < 0)
        return content;
    char buffer[4096];
    off_t offset = 0;
    ssize_t n;
    // The child writes through the same open file description, so its offset is shared. pread()
    // leaves that offset alone; read() or lseek() here would move the place where the child writes
    // next.
    while ((n = pread(fd, buffer, sizeof buffer, offset)) > 0) {
        content.append(buffer, size_t(n));
        offset += n;
    }
    return content;
}

// execve() takes no PATH; looking the program up here keeps the child,
// forked from a process that may run threads, to async-signal-safe calls.
std::string resolve(const std::string &program)
{
    if (program.find('/') != std::string::npos)
        return program;
    const std::string found = findProgram(program);
    return found.empty() ? program : found;
}

std::vector<std::string> changedEnvironment(const std::vector<std::string> *base,
                                            const std::vector<std::string> &changes)
{
    std::vector<std::string> result;
    if (base)
        result = *base;
    else
        for (char **e = environ; e && *e; ++e)
            result.push_back(*e);
    for (const std::string &change : changes) {
        const size_t eq = change.find('=');
        // The '=' belongs to the comparison, so that a change to PATH leaves PATHS=x alone. For a
        // bare name eq is npos and substr() takes the whole string.
        const std::string name = change.substr(0, eq) + '=';
        // After an erase the next entry has moved to index i, so i stays. Going through the whole
        // list removes duplicates of a name too.
        for (size_t i = 0; i < result.size();) {
            if (result[i].compare(0, name.size(), name) == 0)
                result.erase(result.begin() + long(i));
            else
                ++i;
        }
        if (eq != std::string::npos)
            result.push_back(change);
    }
    return result;
}

void closeAll(std::initializer_list<int> fds)
{
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
}

} // namespace

Process::~Process()
{
    // The child has to be gone before its pipes close. This can block for 5 s after SIGTERM and
    // another 5 s after SIGKILL.
    end(5000);
    closeFiles();
}

void Process::closeFiles()
{
    for (int *fd : {&m_output, &m_errors, &m_input}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    // Lines left over from one child must not be read as the next one's.
    m_lineBuffer.clear();
}

void Process::setBaseEnvironment(const std::vector<std::string> &entries)
{
    m_base = entries;
    m_hasBase = true;
}

bool Process::start(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                    const std::string &errorFile)
{
    m_error.clear();
    if (argv.empty()) {
        m_error = "nothing to start";
        return false;
    }
    if (running()) {
        m_error = m_program + " is still running";
        return false;
    }
    m_program = argv.front();
    m_reaped = false;
    m_status = 0;
    m_pid = -1;
    // What the former child wrote stays readable up to this point.
    closeFiles();

    // The child's ends of its standard input and output, and ours.
    int childIn = -1, childOut = -1;
    int in[2] = { -1, -1 }, out[2] = { -1, -1 };
    bool ready;
    if (m_pipes) {
        // Close-on-exec keeps our ends out of the child: holding the write end of its own standard
        // input, it would never see end of file.
        ready = pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0;
        childIn = in[0];
        childOut = out[1];
        m_input = in[1];
        m_output = out[0];
    } else {
        childIn = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Here the child's end and ours are one descriptor, which is why the parent closes
        // childOut after the fork only with pipes.
        childOut = m_output = anonymousFile();
        ready = childIn >= 0 && childOut >= 0;
    }
    const bool ownErrorFile = !errorFile.empty();
    int errorFd = -1;
    // Merging wins over errorFile. In both cases m_errors stays -1, and errors() returns an empty
    // string.
    if (m_merged)
        errorFd = childOut;
    else if (ownErrorFile)
        errorFd = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    else
        errorFd = m_errors = anonymousFile();
    int report[2] = { -1, -1 };
    if (!ready || errorFd < 0 || pipe2(report, O_CLOEXEC) != 0) {
        // The message is built before any close(), which could change errno. Then each descriptor
        // is closed once: the members' by closeFiles(), the others here.
        m_error = std::string("cannot set up the files of ") + m_program + ": " + std::strerror(errno);
        closeAll({ report[0], report[1] });
        if (m_pipes)
            closeAll({ in[0], out[1] });
        else
            closeAll({ childIn });
        if (ownErrorFile && !m_merged)
            closeAll({ errorFd });
        closeFiles();
        return false;
    }

    // Everything the child uses is made before the fork.
    const std::string path = resolve(m_program);
    const std::vector<std::string> env = changedEnvironment(m_hasBase ? &m_base : nullptr, environment);
    // These arrays point into argv and env, which must stay unchanged until the fork.
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    const char *directory = m_directory.empty() ? nullptr : m_directory.c_str();
    const pid_t parent = getpid();

    m_startedNs = monotonicNs();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Had the parent died before prctl() took effect, no signal would ever come; a changed
        // parent pid shows that case.
        if (getppid() != parent)
            _exit(127);
        // A board stops on SIGTERM only if it reaches it; a test runner may
        // have blocked it.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(childIn, STDIN_FILENO);
        dup2(childOut, STDOUT_FILENO);
        dup2(errorFd, STDERR_FILENO);
        int failure = 0;
        // This comes before execve(), so a relative program path containing a slash is taken from
        // the new directory.
        if (directory && chdir(directory) != 0)
            failure = errno;
        if (!failure) {
            execve(path.c_str(), args.data(), envp.data());
            failure = errno;
        }
        (void)!write(report[1], &failure, sizeof failure);
        // _exit() runs no exit handlers and flushes no stdio buffers inherited from the parent.
        _exit(127);
    }
    const int forkError = errno;
    // The parent must drop its copy of report[1], or the read below would never see end of file.
    // The same holds for childOut and readLine() when pipes are used.
    closeAll({ report[1], childIn });
    if (m_pipes)
        closeAll({ childOut });
    if (ownErrorFile && !m_merged)
        closeAll({ errorFd });
    if (pid < 0) {
        close(report[0]);
        closeFiles();
        m_error = std::string("cannot start ") + m_program + ": " + std::strerror(forkError);
        return false;
    }
    m_pid = pid;
    int failure = 0;
    ssize_t n;
    // A successful execve() closes the write end and the read returns 0; a failed chdir() or
    // execve() sends its errno instead. So start() returns only once the outcome is known.
    do {
        n = read(report[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == ssize_t(sizeof failure)) {
        // Reaps the child that reported the failure; resetting m_pid then makes started() false.
        wait(5000);
        m_pid = -1;
        m_error = std::string("cannot start ") + m_program + ": " + std::strerror(failure);
        return false;
    }
    return true;
}

bool Process::wait(int timeoutMs)
{
    // A reaped pid may already belong to another process, so it is not waited for again.
    if (m_pid <= 0 || m_reaped)
        return true;
    const long long end = monotonicMs() + timeoutMs;
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(m_pid, &status, WNOHANG);
        if (got == m_pid || (got < 0 && errno == ECHILD)) {
            m_reaped = true;
            // Reaped elsewhere (the bench's signal handler): its status is lost.
            m_status = got == m_pid ? status : -1;
            return true;
        }
        // The deadline is checked after waitpid(), so wait(0) still looks once without sleeping;
        // running() relies on that.
        if (monotonicMs() >= end)
            return false;
        sleepMs(5);
    }
}

bool Process::running()
{
    return m_pid > 0 && !wait(0);
}

bool Process::signal(int number) const
{
    return m_pid > 0 && !m_reaped && kill(m_pid, number) == 0;
}

bool Process::end(int graceMs)
{
    // running() also reaps a child that has just ended, so no signal goes to it. The grace period
    // applies to each signal: end(1000) may take about 2 s.
    if (!running())
        return true;
    signal(SIGTERM);
    if (wait(graceMs))
        return true;
    signal(SIGKILL);
    return wait(graceMs);
}

int Process::exitCode() const
{
    return m_reaped && m_status != -1 && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

int Process::exitSignal() const
{
    return m_reaped && m_status != -1 && WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0;
}

std::string Process::output() const
{
    // With pipes the bytes can be read only once, and they belong to readLine().
    return m_pipes ? std::string() : readAllOf(m_output);
}

std::string Process::readLine(int timeoutMs)
{
    const long long end = monotonicMs() + timeoutMs;
    for (;;) {
        // The buffer is searched before the deadline, so a line already received is returned even
        // with a timeout of 0. If "a\nb\nc" arrives at once, two calls return "a" and "b", and "c"
        // waits for its newline.
        const size_t newline = m_lineBuffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_lineBuffer.substr(0, newline);
            m_lineBuffer.erase(0, newline + 1);
            return line;
        }
        const long long left = end - monotonicMs();
        if (!m_pipes || m_output < 0 || left <= 0)
            return std::string();
        pollfd fd { m_output, POLLIN, 0 };
        // Timeout and interruption both go round again, where the time left decides.
        if (poll(&fd, 1, int(left)) <= 0)
            continue;
        char chunk[65536];
        const ssize_t n = read(m_output, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // End of output or a read error closes our end; the next turn sees -1 and returns an empty
        // string.
        if (n <= 0) {
            close(m_output);
            m_output = -1;
            continue;
        }
        m_lineBuffer.append(chunk, size_t(n));
    }
}

bool Process::writeInput(const std::string &text)
{
    // A child that has ended leaves a pipe without a reader: the write
    // fails with EPIPE, and the SIGPIPE it raises must not end this process.
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // The SIGPIPE of a write goes to the writing thread, so blocking it in this thread is enough.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    size_t done = 0;
    bool written = m_input >= 0;
    // write() may take only part of the text; done marks where the next call goes on.
    while (written && done < text.size()) {
        const ssize_t n = write(m_input, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            written = false;
            // The pending SIGPIPE has to be consumed before the old mask returns, or it would be
            // delivered then. A caller that had it blocked already keeps it pending.
            if (errno == EPIPE && !sigismember(&before, SIGPIPE)) {
                const timespec none { 0, 0 };
                sigtimedwait(&pipeSignal, nullptr, &none);
            }
            break;
        }
        done += size_t(n);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return written;
}

void Process::closeInput()
{
    if (m_input >= 0)
        close(m_input);
    // The number may be reused by another open(), so closeFiles() must not close it again.
    m_input = -1;
}

std::string Process::errors() const
{
    return readAllOf(m_errors);
}

std::string readFile(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string content = readAllOf(fd);
    if (fd >= 0)
        close(fd);
    return content;
}

} // namespace testrig
