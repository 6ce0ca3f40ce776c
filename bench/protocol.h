#ifndef BENCH_PROTOCOL_H
#define BENCH_PROTOCOL_H

/* What a measured program tells the bench, on its standard output: "ready"
 * once it watches its lines; then, when its standard input closes, every
 * moment it recorded, one a line, and "end". A window's first expose is a
 * moment of kind E, said at once, since the bench waits for it.
 *
 * Shared by the bench and the programs it measures, the C one included. */

#include <time.h>

struct Moment
{
    char kind; /* N notified, R restyled (after the reread and restyle), P painted,
                * C colour on screen, E exposed */
    int line;
    int level;
    long long ns;
};

/* One moment a line: kind, line, level, time. */
#define BENCH_MOMENT_FORMAT "%c %d %d %lld\n"
#define BENCH_READY "ready"
#define BENCH_END "end"

/* The moments' clock, and the bench's: its writes and the programs' moments
 * are compared on it. */
static inline long long monotonicNs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

#ifdef __cplusplus

#include <cstdio>
#include <string>
#include <vector>

inline bool parseMoment(const std::string &line, Moment &moment)
{
    // The format's closing newline matches none as well: a line as read.
    return std::sscanf(line.c_str(), BENCH_MOMENT_FORMAT, &moment.kind, &moment.line, &moment.level, &moment.ns) == 4;
}

inline std::vector<Moment> parseMoments(const std::vector<std::string> &lines)
{
    std::vector<Moment> moments;
    moments.reserve(lines.size());
    for (const std::string &line : lines) {
        Moment m {};
        if (parseMoment(line, m))
            moments.push_back(m);
    }
    return moments;
}

#endif

#endif /* BENCH_PROTOCOL_H */
