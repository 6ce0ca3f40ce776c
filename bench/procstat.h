#ifndef BENCH_PROCSTAT_H
#define BENCH_PROCSTAT_H

// What the bench reads of its children in /proc.

#include <sys/types.h>

namespace bench {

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

#endif // BENCH_PROCSTAT_H
