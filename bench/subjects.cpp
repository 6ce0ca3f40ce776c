/*
 * Picks the program that stands for a subject, starts it on the testbed's lines, and reads a
 * process's count of read calls. startLamps() returns only after the child's ready line and then
 * waitQuiet(), so that what a caller measures next leaves the start-up out.
 */
#include "measurements.h"

#include "protocol.h"
#include "run.h"

#include <cstring>
#include <fstream>

namespace bench {

std::string binaryOf(const Subject &subject)
{
    if (std::strcmp(subject.name, "panel") == 0 && !options.probe.empty())
        return options.probe.find('/') == std::string::npos ? selfDir + '/' + options.probe : options.probe;
    return selfDir + '/' + subject.binary;
}

long long readCalls(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    // The file holds pairs such as "syscr: 120", hence two extractions a turn; a file that cannot
    // be opened ends the loop at once and reaches die().
    while (io >> key >> value)
        if (key == "syscr:")
            return value;
    die("cannot read the read(2) count of process %d (/proc/%d/io)", int(pid), int(pid));
}

void startLamps(testrig::Process &child, const Subject &subject, const char *mode, const Lines &lines, int count,
                const std::string &log, const Platform *platform)
{
    // The preload's variables come first; without a platform, Qt draws offscreen and needs no
    // display.
    std::vector<std::string> env = lines.preloadEnv();
    if (platform)
        env.insert(env.end(), platform->env.begin(), platform->env.end());
    else
        env.push_back("QT_QPA_PLATFORM=offscreen");
    startChild(child, { binaryOf(subject), mode, std::to_string(count) }, env, log, true);
    // The panel's lines each wait 250 ms after their export, one after the
    // other: 64 s for the largest growth window.
    expectLine(child, BENCH_READY, 30000 + 300 * count, std::string(subject.name) + " (" + log + ")");
    waitQuiet(child.pid());
}

} // namespace bench
