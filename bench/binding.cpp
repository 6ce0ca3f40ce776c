// The lamps during the binding: the main window binds one widget a tick,
// each binding blocking for the export's 250 ms wait, and the lamps bound
// already answer only between two steps. A figure without a target: it
// follows from that wait.

#include "measurements.h"

#include "protocol.h"
#include "run.h"
#include "tails.h"

namespace bench {

void bindingLatency(int run)
{
    const std::string tag = "binding-panel-r" + std::to_string(run);
    Lines lines(false, 24, options.out + "/scratch");
    testrig::Process child;
    std::vector<std::string> env = lines.preloadEnv();
    env.push_back("QT_QPA_PLATFORM=offscreen");
    startChild(child, { selfDir + "/lampprobe", "binding" }, env, logFile(tag), true);
    expectLine(child, BENCH_READY, 30000, tag);
    const long long started = monotonicNs();

    // Lines 1 to 4 are bound some 1.1 s in; from then until the last step,
    // a write every 83 ms to each in turn, so that each line changes about
    // every 330 ms: more than a step, and out of step with the binder.
    std::vector<Write> writes;
    long long next = started + 1200000000LL;
    const long long stop = started + 6400000000LL;
    for (int i = 0; next < stop; ++i) {
        sleepUntil(next);
        const int line = 1 + i % 4;
        const int level = (i / 4) % 2 == 0 ? 1 : 0;
        writes.push_back(Write { line, level, monotonicNs() });
        writeText(lines.path(line, "value"), level ? "1\n" : "0\n");
        next = writes.back().ns + 83000000LL;
    }
    sleepUntil(started + 7500000000LL);
    waitQuiet(child.pid());
    const std::vector<Moment> moments = parseMoments(finishChild(child));
    reportTail("binding", "lamps painted during the binding", "panel", run, matchWrites(writes, moments, 'P'));
}

} // namespace bench
