/*
 * Samples a process's CPU time and resident memory from the text files in /proc, keeping nothing
 * between calls; waitQuiet polls cpuNs to tell when a process has gone idle.
 */
#include "procstat.h"

#include "protocol.h"
#include "run.h"

#include <cstdlib>
#include <sstream>
#include <string>

#include <dirent.h>

namespace bench {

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
        // The first number in schedstat is the thread's nanoseconds on a CPU; atoll stops at the
        // space after it.
        total += std::atoll(readFile(tasks + '/' + entry->d_name + "/schedstat").c_str());
    }
    closedir(dir);
    return total;
}

long long cpuTicks(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may itself hold spaces or ')', so fields are counted from
    // the last one.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // The text now starts at the process state, field 3.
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
        // One busy window restarts the count. A vanished process reads -1 twice, a difference of
        // 0, which counts as calm.
        calm = now - last < 200000 ? calm + 1 : 0;
        last = now;
    }
}

} // namespace bench
