#ifndef BENCH_MEASUREMENTS_H
#define BENCH_MEASUREMENTS_H

// The programs measured and the measurements, one file each.

#include "child.h"
#include "testbed.h"

#include <string>
#include <vector>

namespace bench {

struct Subject
{
    const char *name;     // in the results
    const char *binary;   // beside gpiobench
};

// The panel's classes first; then Qt's floor and the platform's limit. The
// lamps and the direction guard are measured on all three.
inline const Subject subjects[] = {
    { "panel", "lampprobe" },
    { "qtfloor", "qtfloor" },
    { "inotify", "inotifyreader" },
};

// Starts a lamp subject on lines 1..count and waits until it is ready and
// idle.
void startLamps(Child &child, const Subject &subject, const Lines &lines, int count,
                const std::string &log, const char *platform = "offscreen");

// latency.cpp: how soon a lamp shows a write, and its CPU per write.
void latencySeries(const Subject &subject, bool board, WriteMode mode, bool change, int run);
// storm.cpp: a burst of writes on many lines, and whether the lamps catch up.
void storm(const Subject &subject, int run);
// guard.cpp: an input's direction set back to out, at what cost.
void guard(const Subject &subject, int run);

struct Platform
{
    std::string name;
    std::vector<std::string> env;
};

// window.cpp: the panel's window and a bare one on a display.
void window(const Platform &platform, int run);

} // namespace bench

#endif // BENCH_MEASUREMENTS_H
