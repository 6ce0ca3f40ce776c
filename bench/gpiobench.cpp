// gpiobench: measures the panel's lamp, direction guard and window against
// two baselines built beside it, in one interleaved run, and writes the raw
// figures for bench/report.py. It is a benchmark, not a test: nothing here
// passes or fails on a time.
//
// Every program measured runs under umockdev's preload, so that its
// /sys/class/gpio is either plain files in a directory of the bench's own or
// the emulated board's mount in such a directory. The bench itself writes to
// those directories directly and never to the machine's /sys.

#include "preloadorder.h"
#include "protocol.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

const char *const preloadLibrary = "libumockdev-preload.so.0";
const long fuseMagic = 0x65735546;

// ---- options ------------------------------------------------------------

struct Options
{
    std::string out = "bench-results";
    std::string board = GPIOBOARD_BINARY;
    std::string panel = GPIOPANEL_BINARY;
    int runs = 3;
    int writes = 2000;        // per latency and CPU series, 1 ms apart
    int stormWrites = 100000;
    int stormLines = 16;
    int guardWrites = 2000;   // of "in", 1 ms apart
    int idleMs = 3000;
    bool quick = false;
    std::vector<std::string> sections { "latency", "cpu", "storm", "guard", "window" };
};

Options options;
std::string selfDir;

// Every program the bench has started and not yet reaped: on the way out
// they must not outlive it (a board left mounted, a panel left running).
pid_t liveChildren[64];
volatile sig_atomic_t liveCount = 0;

void forgetChild(pid_t pid)
{
    for (int i = 0; i < liveCount; ++i) {
        if (liveChildren[i] == pid) {
            liveChildren[i] = liveChildren[liveCount - 1];
            liveCount = liveCount - 1;
            return;
        }
    }
}

// Async-signal-safe: also the end of a SIGINT or SIGTERM to the bench.
void endChildren()
{
    for (int i = 0; i < liveCount; ++i)
        kill(liveChildren[i], SIGTERM);
    for (int tries = 0; tries < 100 && liveCount > 0; ++tries) {
        for (int i = 0; i < liveCount; ++i) {
            if (waitpid(liveChildren[i], nullptr, WNOHANG) == liveChildren[i]) {
                liveChildren[i] = liveChildren[liveCount - 1];
                liveCount = liveCount - 1;
                --i;
            }
        }
        const timespec pause { 0, 20000000 };
        nanosleep(&pause, nullptr);
    }
    for (int i = 0; i < liveCount; ++i)
        kill(liveChildren[i], SIGKILL);
}

void onSignal(int signal)
{
    endChildren();
    _exit(128 + signal);
}

[[noreturn]] void die(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "gpiobench: ");
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
    endChildren();
    std::exit(1);
}

void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
}

// ---- time and processes ----------------------------------------------------

void sleepUntil(long long ns)
{
    timespec at { time_t(ns / 1000000000LL), long(ns % 1000000000LL) };
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

void sleepMs(int ms)
{
    sleepUntil(monotonicNs() + ms * 1000000LL);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// CPU time of every thread of a process, in nanoseconds, as the scheduler
// counts it (finer than the clock ticks of /proc/PID/stat).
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
        total += std::atoll(readFile(tasks + '/' + entry->d_name + "/schedstat").c_str());
    }
    closedir(dir);
    return total;
}

// User and system clock ticks, as top and ps count them.
long long cpuTicks(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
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

// Waits until the process has used less than 0.2 ms of CPU in each of two
// consecutive 50 ms windows, or the limit passes.
void waitQuiet(pid_t pid, int limitMs = 10000)
{
    const long long end = monotonicNs() + limitMs * 1000000LL;
    long long last = cpuNs(pid);
    int calm = 0;
    while (calm < 2 && monotonicNs() < end) {
        sleepMs(50);
        const long long now = cpuNs(pid);
        calm = now - last < 200000 ? calm + 1 : 0;
        last = now;
    }
}

class Child
{
public:
    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() { stop(); }

    // Starts argv with the extra environment; its standard input and output
    // are pipes to the bench when asked, standard error goes to errorFile.
    void start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
               const std::string &errorFile, bool pipes)
    {
        int in[2] = { -1, -1 }, out[2] = { -1, -1 };
        if (pipes && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0))
            die("pipe: %s", std::strerror(errno));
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
        if (liveCount < 64) {
            liveChildren[liveCount] = pid;
            liveCount = liveCount + 1;
        }
        if (pipes) {
            close(in[0]);
            close(out[1]);
            input = in[1];
            output = out[0];
        }
    }

    // The next line of the child's output, or "" when none comes in time.
    std::string readLine(int timeoutMs)
    {
        const long long end = monotonicNs() + timeoutMs * 1000000LL;
        for (;;) {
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

    void expect(const std::string &line, int timeoutMs, const std::string &what)
    {
        const std::string got = readLine(timeoutMs);
        if (got != line)
            die("%s: expected \"%s\", got \"%s\" (see its log)", what.c_str(), line.c_str(), got.c_str());
    }

    // Closes the child's input, which makes it report; returns its report.
    std::vector<std::string> finish(int timeoutMs = 30000)
    {
        if (input >= 0) {
            close(input);
            input = -1;
        }
        std::vector<std::string> lines;
        for (;;) {
            std::string line = readLine(timeoutMs);
            if (line.empty() || line == BENCH_END)
                break;
            lines.push_back(line);
        }
        stop();
        return lines;
    }

    void stop()
    {
        if (input >= 0)
            close(input);
        if (output >= 0)
            close(output);
        input = output = -1;
        if (pid <= 0)
            return;
        int status = 0;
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

    pid_t pid = -1;
    long long startedNs = 0;

private:
    int input = -1;
    int output = -1;
    std::string buffer;
};

// ---- where the lines are -------------------------------------------------

void makeDir(const std::string &path)
{
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        die("mkdir %s: %s", path.c_str(), std::strerror(errno));
}

enum class WriteMode { OpenWriteClose, Truncating };

// One write from outside, as another program on the board makes it.
void writeText(const std::string &path, const char *text, WriteMode mode = WriteMode::OpenWriteClose)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | (mode == WriteMode::Truncating ? O_TRUNC : 0));
    if (fd < 0)
        die("open %s: %s", path.c_str(), std::strerror(errno));
    if (::write(fd, text, std::strlen(text)) < 0 && errno != EBUSY)
        die("write %s: %s", path.c_str(), std::strerror(errno));
    close(fd);
}

// A testbed for umockdev's preload: DIR/sys/class/gpio, either plain files
// as the kernel leaves them after an export, or the emulated board.
class Lines
{
public:
    Lines(bool board, int count, const std::string &scratch)
        : board(board)
    {
        char pattern[PATH_MAX];
        std::snprintf(pattern, sizeof pattern, "%s/testbed.XXXXXX", scratch.c_str());
        if (!mkdtemp(pattern))
            die("mkdtemp: %s", std::strerror(errno));
        testbed = pattern;
        classDir = testbed + "/sys/class/gpio";
        const std::string boardLogs = options.out + "/logs/board-" + testbed.substr(testbed.rfind('/') + 1);
        journal = boardLogs + ".journal";
        if (!board) {
            makeDir(testbed + "/sys");
            makeDir(testbed + "/sys/class");
            makeDir(classDir);
            plainFile(classDir + "/export", "");
            plainFile(classDir + "/unexport", "");
            for (int line = 1; line <= count; ++line) {
                const std::string dir = classDir + "/gpio" + std::to_string(line);
                makeDir(dir);
                plainFile(dir + "/value", "0\n");
                plainFile(dir + "/direction", "out\n");
                plainFile(dir + "/edge", "none\n");
            }
            return;
        }
        server.start({ options.board, "--testbed", testbed, "--lines", std::to_string(std::max(count, 24)),
                       "--log", journal },
                     {}, boardLogs + ".log", false);
        const long long end = monotonicNs() + 10000000000LL;
        for (;;) {
            struct statfs fs;
            if (statfs(classDir.c_str(), &fs) == 0 && fs.f_type == fuseMagic)
                break;
            if (monotonicNs() > end)
                die("the emulated board did not mount at %s (see %s.log)", classDir.c_str(), boardLogs.c_str());
            sleepMs(10);
        }
        // Exported as outputs, low, as a program on the board leaves them.
        for (int line = 1; line <= count; ++line) {
            writeText(classDir + "/export", std::to_string(line).c_str());
            writeText(path(line, "direction"), "low");
        }
    }

    ~Lines()
    {
        server.stop();
        if (!board)
            removeTree(testbed);
        else
            rmdir(testbed.c_str());
    }

    std::string path(int line, const char *attribute) const
    {
        return classDir + "/gpio" + std::to_string(line) + '/' + attribute;
    }

    std::vector<std::string> preloadEnv() const
    {
        // The programs measured are built as this one is: with its sanitizer
        // runtime, if any, ahead of the preload.
        return { "UMOCKDEV_DIR=" + testbed,
                 "LD_PRELOAD=" + umockdevPreloadList(std::getenv("LD_PRELOAD"), true) };
    }

    bool board;
    std::string testbed;
    std::string classDir;
    std::string journal;

private:
    static void plainFile(const std::string &path, const char *text)
    {
        std::ofstream(path) << text;
    }

    static void removeTree(const std::string &path)
    {
        if (DIR *dir = opendir(path.c_str())) {
            while (dirent *entry = readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                    continue;
                const std::string child = path + '/' + entry->d_name;
                struct stat st;
                if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                    removeTree(child);
                else
                    unlink(child.c_str());
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    }

    Child server;
};

// ---- the programs measured -----------------------------------------------

struct Subject
{
    const char *name;     // in the results
    const char *binary;   // beside gpiobench
};

// The panel's classes first; then Qt's floor and the platform's limit. The
// lamps and the direction guard are measured on all three.
const Subject subjects[] = {
    { "panel", "lampprobe" },
    { "qtfloor", "qtfloor" },
    { "inotify", "inotifyreader" },
};

// ---- results ---------------------------------------------------------------

FILE *results = nullptr;

void result(const std::string &section, const std::string &figure, const std::string &subject,
            int run, double value, const char *unit)
{
    std::fprintf(results, "%s\t%s\t%s\t%d\t%.6g\t%s\n", section.c_str(), figure.c_str(),
                 subject.c_str(), run, value, unit);
    std::fflush(results);
}

std::string logFile(const std::string &what)
{
    return options.out + "/logs/" + what + ".log";
}

const char *modeName(WriteMode mode)
{
    return mode == WriteMode::OpenWriteClose ? "owc" : "trunc";
}

// Starts a lamp subject on lines 1..count and waits until it is ready and
// idle.
void startLamps(Child &child, const Subject &subject, const Lines &lines, int count,
                const std::string &log, const char *platform = "offscreen")
{
    std::vector<std::string> env = lines.preloadEnv();
    env.push_back(std::string("QT_QPA_PLATFORM=") + platform);
    child.start({ selfDir + '/' + subject.binary, "lamps", std::to_string(count) }, env, log, true);
    child.expect(BENCH_READY, 30000, std::string(subject.name) + " (" + log + ")");
    waitQuiet(child.pid);
}

// ---- lamp latency and CPU per write --------------------------------------

void latencySeries(const Subject &subject, bool board, WriteMode mode, bool change, int run)
{
    const std::string fs = board ? "board" : "plain";
    const std::string tag = fs + '-' + modeName(mode) + '-' + (change ? "change" : "same") + '-'
        + subject.name + "-r" + std::to_string(run);
    Lines lines(board, 1, options.out + "/scratch");
    Child child;
    startLamps(child, subject, lines, 1, logFile(tag));

    const std::string value = lines.path(1, "value");
    const int n = options.writes;
    std::vector<long long> at(size_t(n) + 2, LLONG_MAX);
    std::vector<int> level(static_cast<size_t>(n));
    const long long cpu0 = cpuNs(child.pid);
    // Each write 1 ms after the one before began; one that came late (the
    // board's server was not scheduled, say) delays the rest instead of
    // bunching them.
    long long next = monotonicNs() + 1000000LL;
    for (int i = 0; i < n; ++i) {
        sleepUntil(next);
        level[size_t(i)] = change ? (i % 2 == 0 ? 1 : 0) : 0;
        at[size_t(i)] = monotonicNs();
        next = at[size_t(i)] + 1000000LL;
        writeText(value, level[size_t(i)] ? "1\n" : "0\n", mode);
    }
    waitQuiet(child.pid);
    const long long cpu1 = cpuNs(child.pid);
    const std::vector<Moment> moments = parseMoments(child.finish());

    const std::string figurePrefix = fs + ' ' + modeName(mode);
    if (!change) {
        result("cpu", fs + " same level", subject.name, run, (cpu1 - cpu0) / 1000.0 / n, "us/write");
        return;
    }
    if (mode == WriteMode::OpenWriteClose)
        result("cpu", fs + " change", subject.name, run, (cpu1 - cpu0) / 1000.0 / n, "us/write");

    // For each write, the first restyle after it that shows its level, and
    // the first paint after that restyle if it still shows that level. A
    // restyle of that level before the write after next can only come from a
    // read made before the next write: the lamp was late, yet showed it.
    std::vector<double> restyled, painted;
    int missed = 0;
    size_t r = 0;
    FILE *raw = std::fopen((options.out + "/latency/" + tag + ".txt").c_str(), "w");
    for (int i = 0; i < n; ++i) {
        const size_t w = size_t(i);
        while (r < moments.size() && moments[r].ns <= at[w])
            ++r;
        size_t hit = r;
        while (hit < moments.size() && moments[hit].ns < at[w + 2]
               && (moments[hit].kind != 'R' || moments[hit].level != level[w]))
            ++hit;
        if (hit >= moments.size() || moments[hit].ns >= at[w + 2]) {
            ++missed;
            continue;
        }
        const double restyleUs = (moments[hit].ns - at[w]) / 1000.0;
        restyled.push_back(restyleUs);
        double paintUs = -1;
        size_t p = hit + 1;
        while (p < moments.size() && moments[p].kind != 'P' && moments[p].ns < at[w + 2])
            ++p;
        if (p < moments.size() && moments[p].kind == 'P' && moments[p].level == level[w]) {
            paintUs = (moments[p].ns - at[w]) / 1000.0;
            painted.push_back(paintUs);
        }
        if (raw)
            std::fprintf(raw, "%.1f %.1f\n", restyleUs, paintUs);
    }
    if (raw)
        std::fclose(raw);

    if (std::getenv("GPIOBENCH_KEEP_MOMENTS")) {
        std::ofstream keep(options.out + "/latency/" + tag + ".moments");
        for (int i = 0; i < n; ++i)
            keep << "W 0 " << level[size_t(i)] << ' ' << at[size_t(i)] << '\n';
        for (const Moment &m : moments)
            keep << m.kind << ' ' << m.line << ' ' << m.level << ' ' << m.ns << '\n';
    }

    // Nearest rank.
    auto quantile = [](std::vector<double> values, double q) {
        if (values.empty())
            return std::nan("");
        std::sort(values.begin(), values.end());
        const size_t rank = size_t(std::ceil(q * double(values.size())));
        return values[std::min(values.size(), std::max<size_t>(rank, 1)) - 1];
    };
    if (options.quick && restyled.empty())
        die("%s saw none of the writes (%s)", subject.name, tag.c_str());
    result("latency", figurePrefix + " restyled median", subject.name, run, quantile(restyled, 0.5), "us");
    result("latency", figurePrefix + " restyled p99", subject.name, run, quantile(restyled, 0.99), "us");
    if (!painted.empty()) {
        result("latency", figurePrefix + " painted median", subject.name, run, quantile(painted, 0.5), "us");
        result("latency", figurePrefix + " painted p99", subject.name, run, quantile(painted, 0.99), "us");
    }
    result("latency", figurePrefix + " writes never shown", subject.name, run, missed, "writes");
}

// ---- the storm -------------------------------------------------------------

void storm(const Subject &subject, int run)
{
    const std::string tag = std::string("storm-") + subject.name + "-r" + std::to_string(run);
    const int count = options.stormLines;
    Lines lines(false, count, options.out + "/scratch");
    Child child;
    startLamps(child, subject, lines, count, logFile(tag));

    std::vector<std::string> paths;
    for (int line = 1; line <= count; ++line)
        paths.push_back(lines.path(line, "value"));
    std::vector<int> final(size_t(count) + 1, 0);
    unsigned seed = 12345u + unsigned(run);
    const long long cpu0 = cpuNs(child.pid);
    const long long begin = monotonicNs();
    for (int i = 0; i < options.stormWrites; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int line = 1 + i % count;
        const int level = (seed >> 16) & 1;
        final[size_t(line)] = level;
        writeText(paths[size_t(line - 1)], level ? "1\n" : "0\n");
    }
    const long long end = monotonicNs();
    waitQuiet(child.pid, 60000);
    const long long cpu1 = cpuNs(child.pid);
    const std::vector<Moment> moments = parseMoments(child.finish());

    // A lamp shows its final level from the restyle after its last restyle
    // with another level.
    std::vector<long long> settled(size_t(count) + 1, -1);
    std::vector<int> shown(size_t(count) + 1, -1);
    long long events = 0;
    for (const Moment &m : moments) {
        if (m.kind != 'R' || m.line < 1 || m.line > count)
            continue;
        if (m.ns >= begin)
            ++events;
        if (m.level != shown[size_t(m.line)])
            settled[size_t(m.line)] = m.ns;
        shown[size_t(m.line)] = m.level;
    }
    int wrong = 0;
    long long lag = 0;
    for (int line = 1; line <= count; ++line) {
        if (shown[size_t(line)] != final[size_t(line)])
            ++wrong;
        else
            lag = std::max(lag, settled[size_t(line)] - end);
    }
    result("storm", "writes", subject.name, run, options.stormWrites, "writes");
    result("storm", "writing time", subject.name, run, (end - begin) / 1e6, "ms");
    result("storm", "events seen", subject.name, run, double(events), "events");
    result("storm", "lag after the storm", subject.name, run, lag / 1e6, "ms");
    result("storm", "lamps wrong at the end", subject.name, run, wrong, "lamps");
    result("storm", "CPU", subject.name, run, (cpu1 - cpu0) / 1e6, "ms");
}

// ---- the direction guard -------------------------------------------------

void guard(const Subject &subject, int run)
{
    const std::string tag = std::string("guard-") + subject.name + "-r" + std::to_string(run);
    const int line = 17;
    Lines lines(true, line, options.out + "/scratch");
    Child child;
    std::vector<std::string> env = lines.preloadEnv();
    env.push_back("QT_QPA_PLATFORM=offscreen");
    child.start({ selfDir + '/' + subject.binary, "guard", std::to_string(line) }, env, logFile(tag), true);
    child.expect(BENCH_READY, 30000, tag);
    waitQuiet(child.pid);

    const std::string direction = lines.path(line, "direction");
    const long long cpu0 = cpuNs(child.pid);
    long long next = monotonicNs() + 1000000LL;
    const double startMs = next / 1e6;
    for (int i = 0; i < options.guardWrites; ++i) {
        sleepUntil(next);
        next = monotonicNs() + 1000000LL;
        writeText(direction, "in");
    }
    waitQuiet(child.pid);
    const long long cpu1 = cpuNs(child.pid);
    std::string final = readFile(direction);
    final = final.substr(0, final.find('\n'));
    child.finish();

    // The board's journal: "MS gpio17/direction "out" ok".
    std::istringstream journal(readFile(lines.journal));
    std::string entry;
    long long outs = 0;
    const std::string wanted = "gpio" + std::to_string(line) + "/direction \"out\"";
    while (std::getline(journal, entry)) {
        const double ms = std::atof(entry.c_str());
        if (ms >= startMs && entry.find(wanted) != std::string::npos)
            ++outs;
    }
    result("guard", "CPU per in", subject.name, run, (cpu1 - cpu0) / 1000.0 / options.guardWrites, "us/write");
    result("guard", "writes of out per in", subject.name, run, double(outs) / options.guardWrites, "writes");
    result("guard", "final direction is out", subject.name, run, final == "out" ? 1 : 0, "yes=1");
}

// ---- the window --------------------------------------------------------------

class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        int fds[2];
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
        if (pid > 0 && liveCount < 64) {
            liveChildren[liveCount] = pid;
            liveCount = liveCount + 1;
        }
        close(fds[1]);
        char number[32] = {};
        pollfd fd { fds[0], POLLIN, 0 };
        if (poll(&fd, 1, 10000) > 0 && ::read(fds[0], number, sizeof number - 1) > 0)
            display = std::string(":") + std::to_string(std::atoi(number));
        close(fds[0]);
        if (display.empty())
            die("Xvfb did not start");
    }

    ~VirtualDisplay()
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        forgetChild(pid);
    }

    std::string display;

private:
    pid_t pid = -1;
};

struct Platform
{
    std::string name;
    std::vector<std::string> env;
};

// The last binding write of the panel (line 24's value), in ms on the
// monotonic clock, or -1.
double bindingEndMs(const std::string &journal)
{
    std::istringstream lines(readFile(journal));
    std::string entry;
    double end = -1;
    while (std::getline(lines, entry))
        if (entry.find(" gpio24/value ") != std::string::npos)
            end = std::atof(entry.c_str());
    return end;
}

void idleFigures(const std::string &subject, const std::string &prefix, int run, pid_t pid)
{
    result("window", prefix + " resident memory", subject, run, residentKb(pid) / 1024.0, "MB");
    const long long cpu0 = cpuNs(pid), ticks0 = cpuTicks(pid);
    sleepMs(options.idleMs);
    const long long cpu1 = cpuNs(pid), ticks1 = cpuTicks(pid);
    result("window", prefix + " idle CPU", subject, run, (cpu1 - cpu0) / 1e6 / (options.idleMs / 1000.0), "ms/s");
    result("window", prefix + " idle ticks", subject, run, double(ticks1 - ticks0), "ticks");
}

void window(const Platform &platform, int run)
{
    const std::string prefix = platform.name;

    // The panel's binary on the emulated board: resident memory after the
    // binding, idle CPU, the binding's total time.
    {
        Lines lines(true, 0, options.out + "/scratch");
        std::vector<std::string> env = lines.preloadEnv();
        env.insert(env.end(), platform.env.begin(), platform.env.end());
        Child panel;
        panel.start({ options.panel }, env, logFile("window-" + prefix + "-panel-r" + std::to_string(run)), false);
        const long long limit = monotonicNs() + 20000000000LL;
        double end = -1;
        while ((end = bindingEndMs(lines.journal)) < 0 && monotonicNs() < limit)
            sleepMs(20);
        if (end < 0)
            die("the panel did not bind its lines (%s)", prefix.c_str());
        result("window", prefix + " binding total", "panel", run, (end - panel.startedNs / 1e6) / 1000.0, "s");
        sleepMs(300);
        idleFigures("panel", prefix, run, panel.pid);
    }

    // First expose: the panel's main window, as its main() makes it, with an
    // event filter that reports the moment; and the bare window.
    // The first program on a fresh display pays for what the display sets
    // up once (GL, fonts); take turns at being first.
    std::vector<Subject> exposeSubjects { { "panel", "lampprobe" }, { "barewindow", "qtfloor" } };
    if (run % 2 == 0)
        std::reverse(exposeSubjects.begin(), exposeSubjects.end());
    for (const Subject &subject : exposeSubjects) {
        Lines lines(false, 24, options.out + "/scratch");
        std::vector<std::string> env = lines.preloadEnv();
        env.insert(env.end(), platform.env.begin(), platform.env.end());
        Child child;
        child.start({ selfDir + '/' + subject.binary, "window" }, env,
                    logFile("window-" + prefix + '-' + subject.name + "-expose-r" + std::to_string(run)), true);
        std::string line;
        long long exposed = -1;
        while (!(line = child.readLine(20000)).empty()) {
            Moment m {};
            if (parseMoment(line, m) && m.kind == 'E') {
                exposed = m.ns;
                break;
            }
        }
        if (exposed < 0)
            die("%s reported no expose on %s", subject.name, prefix.c_str());
        result("window", prefix + " start to first expose", subject.name, run,
               (exposed - child.startedNs) / 1e6, "ms");
        if (std::strcmp(subject.name, "barewindow") == 0) {
            sleepMs(300);
            idleFigures(subject.name, prefix, run, child.pid);
        }
        child.finish(5000);
    }
}

// ---- main ---------------------------------------------------------------------

bool wanted(const std::string &section)
{
    return std::find(options.sections.begin(), options.sections.end(), section) != options.sections.end();
}

void usage()
{
    std::fprintf(stderr,
        "usage: gpiobench [--out DIR] [--runs N] [--writes N] [--storm N] [--guard N]\n"
        "                 [--idle-ms N] [--sections a,b,...] [--quick]\n"
        "sections: latency cpu storm guard window (all by default)\n"
        "--quick: tiny counts, plain files only, no window: a check that it runs\n");
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--out")
            options.out = next();
        else if (arg == "--runs")
            options.runs = std::atoi(next().c_str());
        else if (arg == "--writes")
            options.writes = std::atoi(next().c_str());
        else if (arg == "--storm")
            options.stormWrites = std::atoi(next().c_str());
        else if (arg == "--guard")
            options.guardWrites = std::atoi(next().c_str());
        else if (arg == "--idle-ms")
            options.idleMs = std::atoi(next().c_str());
        else if (arg == "--sections") {
            options.sections.clear();
            std::istringstream list(next());
            std::string section;
            while (std::getline(list, section, ','))
                options.sections.push_back(section);
        } else if (arg == "--quick") {
            options.quick = true;
        } else {
            usage();
            return 2;
        }
    }
    if (options.quick) {
        options.runs = 1;
        options.writes = 20;
        options.stormWrites = 400;
        options.stormLines = 2;
        options.sections = { "latency", "cpu", "storm" };
    }

    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        die("cannot find my own directory");
    self[n] = '\0';
    selfDir = std::string(self, std::string(self).rfind('/'));

    makeDir(options.out);
    for (const char *dir : { "/logs", "/latency", "/scratch" })
        makeDir(options.out + dir);
    results = std::fopen((options.out + "/results.tsv").c_str(), "w");
    if (!results)
        die("cannot write %s/results.tsv", options.out.c_str());
    std::fprintf(results, "section\tfigure\tsubject\trun\tvalue\tunit\n");
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    // Each platform below says which GL integration it wants.
    unsetenv("QT_XCB_GL_INTEGRATION");

    // The dynamic linker only warns when it cannot load a library named in
    // LD_PRELOAD; the programs measured would then reach the real sysfs.
    {
        Child probe;
        const std::string log = options.out + "/logs/preload-check.log";
        probe.start({ "/bin/sh", "-c", ":" }, { std::string("LD_PRELOAD=") + preloadLibrary,
                                                "UMOCKDEV_DIR=" + options.out + "/scratch" }, log, false);
        int status = 0;
        waitpid(probe.pid, &status, 0);
        forgetChild(probe.pid);
        probe.pid = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !readFile(log).empty())
            die("%s cannot be preloaded (Debian package umockdev); nothing measured", preloadLibrary);
    }

    const bool boards = !options.quick;
    const long long began = monotonicNs();
    // Runs are interleaved: every subject once per run, so that a drift of
    // the machine touches them all alike.
    for (int run = 1; run <= options.runs; ++run) {
        say("run %d of %d", run, options.runs);
        for (const Subject &subject : subjects) {
            if (wanted("latency")) {
                for (bool board : { false, true }) {
                    if (board && !boards)
                        continue;
                    for (WriteMode mode : { WriteMode::OpenWriteClose, WriteMode::Truncating })
                        latencySeries(subject, board, mode, true, run);
                }
            }
            if (wanted("cpu"))
                latencySeries(subject, false, WriteMode::OpenWriteClose, false, run);
            if (wanted("storm"))
                storm(subject, run);
        }
        if (wanted("guard"))
            for (const Subject &subject : subjects)
                guard(subject, run);
        if (wanted("window")) {
            VirtualDisplay x;
            const Platform platforms[] = {
                { "xvfb-gl", { "QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display } },
                { "xvfb-nogl", { "QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display, "QT_XCB_GL_INTEGRATION=none" } },
                { "offscreen", { "QT_QPA_PLATFORM=offscreen" } },
            };
            for (const Platform &platform : platforms)
                window(platform, run);
        }
    }
    say("measured in %.0f s", (monotonicNs() - began) / 1e9);
    std::fclose(results);
    rmdir((options.out + "/scratch").c_str());
    return 0;
}
