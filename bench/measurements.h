#ifndef BENCH_MEASUREMENTS_H
#define BENCH_MEASUREMENTS_H

// The programs measured and the measurements, one file each.

#include "children.h"
#include "procstat.h"
#include "testbed.h"

#include <string>
#include <vector>

namespace bench {

struct Subject
{
    const char *name;     // in the results
    const char *binary;   // beside gpiobench
    const char *lamps;    // its mode for lamps on lines 1..N
    const char *panel;    // its mode for them in a window of 24 widgets, or null
    bool draws;           // has a window: runs on a display, shows colours
};

// The panel's classes first; then Qt's design floor (the panel's design in
// the least code), the least Qt lamp that looks the same, and the platform's
// limit.
inline const Subject subjects[] = {
    { "panel", "lampprobe", "lamps", "panel", true },
    { "qtfloor", "qtfloor", "lamps", "panel", true },
    { "qtdrawn", "qtfloor", "drawn", "drawnpanel", true },
    { "inotify", "inotifyreader", "lamps", nullptr, false },
};
// The direction guard has no look: no drawn floor.
inline const Subject guardSubjects[] = { subjects[0], subjects[1], subjects[3] };

struct Platform
{
    std::string name;
    std::vector<std::string> env;
    pid_t server = -1;    // the X server, whose CPU the program's drawing costs too
};

// The program to start for a subject: the panel's probe may be another
// build of it (options.probe), such as one with a regression planted.
std::string binaryOf(const Subject &subject);

// How many read(2) calls a process has made, all its threads together
// (/proc/PID/io): a count that load on the machine does not change.
long long readCalls(pid_t pid);

// Starts a lamp subject in the given mode and waits until it is ready and
// idle.
void startLamps(testrig::Process &child, const Subject &subject, const char *mode, const Lines &lines, int count,
                const std::string &log, const Platform *platform = nullptr);

// latency.cpp: how soon a lamp shows a write, and its CPU per write.
struct Series
{
    bool board = false;
    WriteMode mode = WriteMode::OpenWriteClose;
    bool change = true;
    bool wholeWindow = false;             // 16 lamps of a 24-widget window, written in turn
    const Platform *platform = nullptr;   // offscreen when null
    int growth = 0;                       // so many lamps of one window, written in turn
    bool cpuOnly = false;                 // the CPU figures alone, no latency rows
};
struct SeriesFigures
{
    double cpuUs = 0;                     // per write
    double p50Us = 0;                     // restyled
};
SeriesFigures latencySeries(const Subject &subject, const Series &series, int run);
// The growth rows: CPU per change and p50 at each count of lamps, and the
// largest count's figures over the smallest's.
void growth(const Subject &subject, int run);
// binding.cpp: the main window's lamps while the binder binds the others.
void bindingLatency(int run);
// storm.cpp: a burst of writes on many lines, and whether the lamps catch up.
void storm(const Subject &subject, bool board, int run);
// guard.cpp: an input's direction set back to an output, at what cost.
// In the whole window, every button of the panel's second row guards its
// line, and the lamps are there too.
void guard(const Subject &subject, bool board, bool wholeWindow, int run);

// window.cpp: the panel's window and a bare one on a display.
void window(const Platform &platform, int run);

} // namespace bench

#endif // BENCH_MEASUREMENTS_H
