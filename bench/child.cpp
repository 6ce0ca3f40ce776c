/*
 * Starts the measured programs, exchanges lines with them over pipes, and samples their CPU time
 * and memory from /proc. A started pid goes into a fixed table and leaves it when it is reaped, so
 * that a signal to the bench can still end what is left there. A Child is started, read line by
 * line, then ended by finish, stop or wait, after which its pid is -1. The /proc readers take a
 * bare pid and keep no state.
 */
#include "child.h"

#include "protocol.h"
#include "run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

// A plain array rather than a container, because the signal handler walks it and must not allocate
// or lock.
pid_t liveChildren[64];
volatile sig_atomic_t liveCount = 0;

void onSignal(int signal)
{
    endChildren();
    // _exit skips exit handlers and static destructors, which must not run inside a signal
    // handler. SIGINT, signal 2, gives status 130.
    _exit(128 + signal);
}

} // namespace

void trackChild(pid_t pid)
{
    if (liveCount < 64) {
        liveChildren[liveCount] = pid;
        liveCount = liveCount + 1;
    }
}

void forgetChild(pid_t pid)
{
    for (int i = 0; i < liveCount; ++i) {
        if (liveChildren[i] == pid) {
            // The last entry fills the gap, as the order of the table carries no meaning.
            liveChildren[i] = liveChildren[liveCount - 1];
            liveCount = liveCount - 1;
            return;
        }
    }
}

void endChildren()
{
    for (int i = 0; i < liveCount; ++i)
        kill(liveChildren[i], SIGTERM);
    // Up to 100 rounds of 20 ms give the children about 2 s to end after SIGTERM; those left are
    // then killed.
    for (int tries = 0; tries < 100 && liveCount > 0; ++tries) {
        for (int i = 0; i < liveCount; ++i) {
            if (waitpid(liveChildren[i], nullptr, WNOHANG) == liveChildren[i]) {
                liveChildren[i] = liveChildren[liveCount - 1];
                liveCount = liveCount - 1;
                // The entry just moved into slot i has not been looked at yet, so the slot is
                // visited again.
                --i;
            }
        }
        const timespec pause { 0, 20000000 };
        nanosleep(&pause, nullptr);
    }
    for (int i = 0; i < liveCount; ++i)
        kill(liveChildren[i], SIGKILL);
}

void endChildrenOnSignals()
{
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
}

void Child::start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                  const std::string &errorFile, bool pipes)
{
    int in[2] = { -1, -1 }, out[2] = { -1, -1 };
    // Close-on-exec keeps these ends out of children started later; a stray copy of a write end
    // would hold back the end of file. The copies dup2 makes below lose the flag and survive
    // execv.
    if (pipes && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0))
        die("pipe: %s", std::strerror(errno));
    // Read before the fork, so that times counted from it include the fork and the exec.
    startedNs = monotonicNs();
    pid = fork();
    if (pid < 0)
        die("fork: %s", std::strerror(errno));
    if (pid == 0) {
        if (pipes) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
        } else {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
        }
        const int error = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        if (error >= 0)
            dup2(error, STDERR_FILENO);
        // putenv keeps the pointer itself, which stays valid as env lives until execv. This runs
        // in the child, so the bench's own environment is unchanged.
        for (const std::string &e : env)
            putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        std::fprintf(stderr, "gpiobench: cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    trackChild(pid);
    if (pipes) {
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = out[0];
    }
}

std::string Child::readLine(int timeoutMs)
{
    // One deadline for the whole call: output arriving in pieces does not extend it.
    const long long end = monotonicNs() + timeoutMs * 1000000LL;
    for (;;) {
        // The buffer is searched before the deadline and the pipe are checked, so lines already
        // received are still returned after the child has closed its output.
        const size_t newline = buffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            return line;
        }
        const long long left = (end - monotonicNs()) / 1000000LL;
        if (output < 0 || left <= 0)
            return std::string();
        pollfd fd { output, POLLIN, 0 };
        if (poll(&fd, 1, int(left)) <= 0)
            continue;
        char chunk[65536];
        const ssize_t n = ::read(output, chunk, sizeof chunk);
        if (n <= 0) {
            close(output);
            output = -1;
            continue;
        }
        buffer.append(chunk, size_t(n));
    }
}

void Child::expect(const std::string &line, int timeoutMs, const std::string &what)
{
    const std::string got = readLine(timeoutMs);
    if (got != line)
        die("%s: expected \"%s\", got \"%s\" (see its log)", what.c_str(), line.c_str(), got.c_str());
}

std::vector<std::string> Child::finish(int timeoutMs)
{
    if (input >= 0) {
        close(input);
        input = -1;
    }
    std::vector<std::string> lines;
    for (;;) {
        std::string line = readLine(timeoutMs);
        // A timeout, a closed pipe and an empty line all read as "" and end the report just as
        // BENCH_END does.
        if (line.empty() || line == BENCH_END)
            break;
        lines.push_back(line);
    }
    stop();
    return lines;
}

void Child::stop()
{
    if (input >= 0)
        close(input);
    if (output >= 0)
        close(output);
    input = output = -1;
    if (pid <= 0)
        return;
    int status = 0;
    // The child has about 0.4 s (20 polls of 20 ms) to end by itself, then gets SIGTERM, and after
    // about 2 s in all SIGKILL.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            forgetChild(pid);
            pid = -1;
            return;
        }
        if (i == 20)
            kill(pid, SIGTERM);
        sleepMs(20);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    forgetChild(pid);
    pid = -1;
}

int Child::wait()
{
    // This is waitpid's raw status, to be decoded with WIFEXITED and WEXITSTATUS: an exit code of
    // 2 comes back as 512.
    int status = 0;
    waitpid(pid, &status, 0);
    forgetChild(pid);
    pid = -1;
    return status;
}

VirtualDisplay::VirtualDisplay()
{
    int fds[2];
    // No close-on-exec here, since Xvfb must inherit the write end named by -displayfd.
    if (pipe(fds) != 0)
        die("pipe: %s", std::strerror(errno));
    pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
               "-nolisten", "tcp", static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid > 0)
        trackChild(pid);
    // With the bench's own write end closed, an Xvfb that fails to start gives end of file at once
    // instead of using up the 10 s.
    close(fds[1]);
    char number[32] = {};
    pollfd fd { fds[0], POLLIN, 0 };
    if (poll(&fd, 1, 10000) > 0 && ::read(fds[0], number, sizeof number - 1) > 0)
        display = std::string(":") + std::to_string(std::atoi(number));
    close(fds[0]);
    if (display.empty())
        die("Xvfb did not start");
}

VirtualDisplay::~VirtualDisplay()
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    forgetChild(pid);
}

long long cpuNs(pid_t pid)
{
    long long total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return -1;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        // The first number in schedstat is the thread's time on the CPU in nanoseconds; atoll
        // stops at the space after it.
        total += std::atoll(readFile(tasks + '/' + entry->d_name + "/schedstat").c_str());
    }
    closedir(dir);
    return total;
}

long long cpuTicks(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may itself hold spaces or parentheses, so fields are counted
    // from the last one. Two characters on starts field 3, the state; utime and stime are fields
    // 14 and 15.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::atoll(field.c_str());
        if (i == 15) {
            stime = std::atoll(field.c_str());
            break;
        }
    }
    return utime + stime;
}

long long residentKb(pid_t pid)
{
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atoll(line.c_str() + 6);
    return -1;
}

void waitQuiet(pid_t pid, int limitMs)
{
    const long long end = monotonicNs() + limitMs * 1000000LL;
    long long last = cpuNs(pid);
    int calm = 0;
    while (calm < 2 && monotonicNs() < end) {
        sleepMs(50);
        const long long now = cpuNs(pid);
        // A busy window starts the count again: 0.1, 0.3, 0.1 and 0.1 ms give 1, 0, 1, 2. A pid
        // gone from /proc reads as -1 each time and so counts as calm.
        calm = now - last < 200000 ? calm + 1 : 0;
        last = now;
    }
}

} // namespace bench
