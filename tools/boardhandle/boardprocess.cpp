/*
 * Starts a child program with its output in files and follows it until it is reaped. start()
 * prepares the path, arguments and environment, forks, and learns through a pipe whether execve()
 * worked. wait() alone calls waitpid() and records the outcome; running(), signal(), end() and the
 * exit queries build on the pid, the reaped flag and the status kept there. The output files stay
 * open after the child has ended, until the next start() or the destructor, so they can still be
 * read then.
 */
#include "boardprocess.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace gpioboard {

namespace {

void sleepMs(int ms)
{
    // The nanoseconds must stay below one second: 1500 ms becomes 1 s and 500000000 ns. A signal
    // may cut the pause short, which only makes wait() look again sooner.
    const timespec pause { ms / 1000, (ms % 1000) * 1000000L };
    nanosleep(&pause, nullptr);
}

long long nowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A file of no name, gone with its last descriptor.
int anonymousFile()
{
    const char *dir = std::getenv("TMPDIR");
    const std::string where = dir && *dir ? dir : "/tmp";
    int fd = open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // Not every filesystem supports O_TMPFILE; there a named file is made and unlinked at once,
    // which leaves the descriptor usable.
    std::string pattern = where + "/boardprocess.XXXXXX";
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
    // The child writes through a duplicate of this descriptor and shares its file offset. pread()
    // leaves that offset alone, where read() would move the place of the child's next write.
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
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // An empty entry stands for the current directory, and `<=` lets a trailing colon count as
    // one: "/bin:" tries "/bin/x", then "./x".
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = (end > start ? dirs.substr(start, end - start) : ".") + '/' + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return program;
}

std::vector<std::string> changedEnvironment(const std::vector<std::string> &changes)
{
    std::vector<std::string> result;
    for (char **e = environ; e && *e; ++e)
        result.push_back(*e);
    for (const std::string &change : changes) {
        const size_t eq = change.find('=');
        // With the '=' attached, a change to "A" removes "A=1" but keeps "AB=2". For a bare name
        // eq is npos, so substr() takes all of it and nothing is added back below.
        const std::string name = change.substr(0, eq) + '=';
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

} // namespace

Process::~Process()
{
    end(5000);
    if (m_output >= 0)
        close(m_output);
    if (m_errors >= 0)
        close(m_errors);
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
    for (int *fd : {&m_output, &m_errors}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    m_output = anonymousFile();
    // With a named error file m_errors stays -1, and errors() returns an empty string.
    const int errorFd = errorFile.empty() ? (m_errors = anonymousFile())
                                          : open(errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Both ends close on exec: a successful execve() makes the parent read 0 bytes, a failed one
    // sends its errno as one int.
    int report[2] = { -1, -1 };
    if (m_output < 0 || errorFd < 0 || null < 0 || pipe2(report, O_CLOEXEC) != 0) {
        m_error = std::string("cannot set up the files of ") + m_program + ": " + std::strerror(errno);
        for (int fd : {null, report[0], report[1]})
            if (fd >= 0)
                close(fd);
        if (!errorFile.empty() && errorFd >= 0)
            close(errorFd);
        return false;
    }

    // Everything the child uses is made before the fork.
    const std::string path = resolve(m_program);
    const std::vector<std::string> env = changedEnvironment(environment);
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid == 0) {
        // The request covers only a death after this call; the comparison with the pid taken
        // before the fork catches an earlier one. Linux ties the signal to the thread that forked,
        // so that thread must outlive the child.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        // A board stops on SIGTERM only if it reaches it; a test runner may
        // have blocked it.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The duplicates lack the close-on-exec flag, so they survive execve() while the
        // descriptors they were made from do not.
        dup2(null, STDIN_FILENO);
        dup2(m_output, STDOUT_FILENO);
        dup2(errorFd, STDERR_FILENO);
        execve(path.c_str(), args.data(), envp.data());
        const int failure = errno;
        (void)!write(report[1], &failure, sizeof failure);
        _exit(127);
    }
    const int forkError = errno;
    // While the parent held its own write end open, the read below would never see the end of the
    // pipe.
    close(report[1]);
    close(null);
    if (!errorFile.empty())
        close(errorFd);
    if (pid < 0) {
        close(report[0]);
        m_error = std::string("cannot start ") + m_program + ": " + std::strerror(forkError);
        return false;
    }
    m_pid = pid;
    int failure = 0;
    ssize_t n;
    do {
        n = read(report[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == ssize_t(sizeof failure)) {
        // The failed child is reaped before its pid is forgotten; -1 then makes started() false.
        wait(5000);
        m_pid = -1;
        m_error = std::string("cannot start ") + m_program + ": " + std::strerror(failure);
        return false;
    }
    return true;
}

bool Process::wait(int timeoutMs)
{
    if (m_pid <= 0 || m_reaped)
        return true;
    const long long end = nowMs() + timeoutMs;
    for (;;) {
        int status = 0;
        // The look comes before the deadline test, so a timeout of 0 still checks once and reaps a
        // child that has ended. running() depends on this.
        const pid_t got = waitpid(m_pid, &status, WNOHANG);
        if (got == m_pid || (got < 0 && errno == ECHILD)) {
            m_reaped = true;
            // Reaped elsewhere (the bench's signal handler): its status is lost.
            m_status = got == m_pid ? status : -1;
            return true;
        }
        if (nowMs() >= end)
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
    // Once reaped, the pid may belong to another process, so it must not be signalled.
    return m_pid > 0 && !m_reaped && kill(m_pid, number) == 0;
}

bool Process::end(int graceMs)
{
    if (!running())
        return true;
    signal(SIGTERM);
    if (wait(graceMs))
        return true;
    signal(SIGKILL);
    // The grace period applies again after SIGKILL, so the whole call can take about twice
    // graceMs.
    return wait(graceMs);
}

int Process::exitCode() const
{
    // A child that calls exit(3) gives 3 here and 0 from exitSignal(); one killed by SIGKILL gives
    // -1 here and 9 there. A lost status gives -1 and 0.
    return m_reaped && m_status != -1 && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

int Process::exitSignal() const
{
    return m_reaped && m_status != -1 && WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0;
}

std::string Process::output() const
{
    return readAllOf(m_output);
}

std::string Process::errors() const
{
    return readAllOf(m_errors);
}

bool preloadLoads(const std::vector<std::string> &environment, std::string *why)
{
    Process probe;
    if (!probe.start({ "/bin/sh", "-c", ":" }, environment)) {
        *why = probe.error();
        return false;
    }
    if (!probe.wait(20000))
        probe.end(1000);
    const std::string said = probe.errors();
    // A failed preload leaves the shell's exit status at 0, so silence on standard error is
    // required too. `why` is written only on failure and must not be null.
    if (probe.exitCode() == 0 && said.empty())
        return true;
    *why = said.empty() ? "the probe ended with status " + std::to_string(probe.exitCode())
                        : said.substr(0, said.find('\n'));
    return false;
}

std::string readFile(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Reading to the end instead of asking for the size suits /proc files, which report a size of
    // 0.
    std::string content = readAllOf(fd);
    if (fd >= 0)
        close(fd);
    return content;
}

} // namespace gpioboard
