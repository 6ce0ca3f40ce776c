#ifndef BENCH_RUN_H
#define BENCH_RUN_H

// What every part of the bench shares: the run's options, its messages and
// the file of its figures.

#include <string>
#include <vector>

namespace bench {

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
    // Long enough for one clock tick (10 ms) to show as 1 ms/s or less.
    int idleMs = 10000;
    bool quick = false;
    // Another build of the panel's probe, such as one with a regression
    // planted, in place of lampprobe when not empty: a path, or a name
    // beside gpiobench.
    std::string probe;
    // The counts of lamps of the growth rows, smallest first.
    std::vector<int> growth { 16, 64, 256 };
    std::vector<std::string> sections { "latency", "cpu", "display", "growth", "storm", "guard", "binding", "window" };
};

extern Options options;
// Where the bench and the programs it measures were built.
extern std::string selfDir;

[[noreturn]] void die(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

void sleepUntil(long long ns);
void sleepMs(int ms);
std::string readFile(const std::string &path);

// results.tsv, which bench/report.py reads: a header, then one figure a line.
void openResults();
void closeResults();
void result(const std::string &section, const std::string &figure, const std::string &subject,
            int run, double value, const char *unit);
std::string logFile(const std::string &what);

} // namespace bench

#endif // BENCH_RUN_H
