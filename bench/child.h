#ifndef BENCH_CHILD_H
#define BENCH_CHILD_H

// The programs the bench starts, and what it reads of them in /proc.

#include <string>
#include <vector>

#include <sys/types.h>

namespace bench {

// Every program the bench has started and not yet reaped: on the way out
// they must not outlive it (a board left mounted, a panel left running).
void trackChild(pid_t pid);
void forgetChild(pid_t pid);
// Async-signal-safe: also the end of a SIGINT or SIGTERM to the bench.
void endChildren();
void endChildrenOnSignals();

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
               const std::string &errorFile, bool pipes);
    // The next line of the child's output, or "" when none comes in time.
    std::string readLine(int timeoutMs);
    void expect(const std::string &line, int timeoutMs, const std::string &what);
    // Closes the child's input, which makes it report; returns its report.
    std::vector<std::string> finish(int timeoutMs = 30000);
    void stop();
    // Waits for a child that ends by itself; its exit status.
    int wait();

    pid_t pid = -1;
    long long startedNs = 0;

private:
    int input = -1;
    int output = -1;
    std::string buffer;
};

// A virtual X display of the bench's own, for the window's platforms.
class VirtualDisplay
{
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    std::string display;
    pid_t pid = -1;
};

// CPU time of every thread of a process, in nanoseconds, as the scheduler
// counts it (finer than the clock ticks of /proc/PID/stat).
long long cpuNs(pid_t pid);
// User and system clock ticks, as top and ps count them.
long long cpuTicks(pid_t pid);
long long residentKb(pid_t pid);
// Waits until the process has used less than 0.2 ms of CPU in each of two
// consecutive 50 ms windows, or the limit passes.
void waitQuiet(pid_t pid, int limitMs = 10000);

} // namespace bench

#endif // BENCH_CHILD_H
