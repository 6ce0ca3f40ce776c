// The storm: writes as fast as the bench can make them, spread over many
// lines; afterwards, whether every lamp shows its line's last level on
// screen, how long after the storm it took, and what each reread cost.

#include "measurements.h"

#include "protocol.h"
#include "run.h"

#include <algorithm>

namespace bench {

void storm(const Subject &subject, bool board, int run)
{
    const std::string fs = board ? "board" : "plain";
    const std::string tag = "storm-" + fs + '-' + subject.name + "-r" + std::to_string(run);
    const int count = options.stormLines;
    Lines lines(board, count, options.out + "/scratch");
    testrig::Process child;
    startLamps(child, subject, subject.lamps, lines, count, logFile(tag));

    std::vector<std::string> paths;
    for (int line = 1; line <= count; ++line)
        paths.push_back(lines.path(line, "value"));
    std::vector<int> final(size_t(count) + 1, 0);
    unsigned seed = 12345u + unsigned(run);
    const long long cpu0 = cpuNs(child.pid());
    const long long begin = monotonicNs();
    for (int i = 0; i < options.stormWrites; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int line = 1 + i % count;
        const int level = (seed >> 16) & 1;
        final[size_t(line)] = level;
        writeText(paths[size_t(line - 1)], level ? "1\n" : "0\n");
    }
    const long long end = monotonicNs();
    waitQuiet(child.pid(), 60000);
    const long long cpu1 = cpuNs(child.pid());
    const std::vector<Moment> moments = parseMoments(finishChild(child));

    // A lamp shows its final level from the restyle after its last restyle
    // with another level. What it shows on screen comes from the grab made
    // when the bench asked for the report (moments C); the C reader, which
    // draws nothing, is judged by its last read.
    std::vector<long long> settled(size_t(count) + 1, -1);
    std::vector<int> shown(size_t(count) + 1, -1), onScreen(size_t(count) + 1, -2);
    long long events = 0;
    for (const Moment &m : moments) {
        if (m.line < 1 || m.line > count)
            continue;
        if (m.kind == 'C') {
            onScreen[size_t(m.line)] = m.level;
            continue;
        }
        if (m.kind != 'R')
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
        const int seen = subject.draws ? onScreen[size_t(line)] : shown[size_t(line)];
        if (seen != final[size_t(line)])
            ++wrong;
        if (shown[size_t(line)] == final[size_t(line)])
            lag = std::max(lag, settled[size_t(line)] - end);
    }
    const std::string prefix = fs + ' ';
    result("storm", prefix + "writing time", subject.name, run, (end - begin) / 1e6, "ms");
    result("storm", prefix + "rereads", subject.name, run, double(events), "events");
    result("storm", prefix + "lag after the storm", subject.name, run, lag / 1e6, "ms");
    result("storm", prefix + "lamps wrong at the end", subject.name, run, wrong, "lamps");
    result("storm", prefix + "CPU per reread", subject.name, run,
           events ? (cpu1 - cpu0) / 1000.0 / double(events) : 0, "us/event");
    // What the user pays: a program that rereads more often than it needs
    // to looks cheap per reread and costs more in all.
    result("storm", prefix + "CPU for the storm", subject.name, run, (cpu1 - cpu0) / 1e6, "ms");
}

} // namespace bench
