// Lamp latency and CPU per write: one line, a write every millisecond, and
// the moments the subject restyled and painted after each.

#include "measurements.h"

#include "protocol.h"
#include "run.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace bench {

void latencySeries(const Subject &subject, bool board, WriteMode mode, bool change, int run)
{
    const std::string fs = board ? "board" : "plain";
    const std::string tag = fs + '-' + modeName(mode) + '-' + (change ? "change" : "same") + '-'
        + subject.name + "-r" + std::to_string(run);
    Lines lines(board, 1, options.out + "/scratch");
    Child child;
    startLamps(child, subject, lines, 1, logFile(tag));

    const std::string value = lines.path(1, "value");
    const int n = options.writes;
    std::vector<long long> at(size_t(n) + 2, LLONG_MAX);
    std::vector<int> level(static_cast<size_t>(n));
    const long long cpu0 = cpuNs(child.pid);
    // Each write 1 ms after the one before began; one that came late (the
    // board's server was not scheduled, say) delays the rest instead of
    // bunching them.
    long long next = monotonicNs() + 1000000LL;
    for (int i = 0; i < n; ++i) {
        sleepUntil(next);
        level[size_t(i)] = change ? (i % 2 == 0 ? 1 : 0) : 0;
        at[size_t(i)] = monotonicNs();
        next = at[size_t(i)] + 1000000LL;
        writeText(value, level[size_t(i)] ? "1\n" : "0\n", mode);
    }
    waitQuiet(child.pid);
    const long long cpu1 = cpuNs(child.pid);
    const std::vector<Moment> moments = parseMoments(child.finish());

    const std::string figurePrefix = fs + ' ' + modeName(mode);
    if (!change) {
        result("cpu", fs + " same level", subject.name, run, (cpu1 - cpu0) / 1000.0 / n, "us/write");
        return;
    }
    if (mode == WriteMode::OpenWriteClose)
        result("cpu", fs + " change", subject.name, run, (cpu1 - cpu0) / 1000.0 / n, "us/write");

    // For each write, the first restyle after it that shows its level, and
    // the first paint after that restyle if it still shows that level. A
    // restyle of that level before the write after next can only come from a
    // read made before the next write: the lamp was late, yet showed it.
    std::vector<double> restyled, painted;
    int missed = 0;
    size_t r = 0;
    FILE *raw = std::fopen((options.out + "/latency/" + tag + ".txt").c_str(), "w");
    for (int i = 0; i < n; ++i) {
        const size_t w = size_t(i);
        while (r < moments.size() && moments[r].ns <= at[w])
            ++r;
        size_t hit = r;
        while (hit < moments.size() && moments[hit].ns < at[w + 2]
               && (moments[hit].kind != 'R' || moments[hit].level != level[w]))
            ++hit;
        if (hit >= moments.size() || moments[hit].ns >= at[w + 2]) {
            ++missed;
            continue;
        }
        const double restyleUs = (moments[hit].ns - at[w]) / 1000.0;
        restyled.push_back(restyleUs);
        double paintUs = -1;
        size_t p = hit + 1;
        while (p < moments.size() && moments[p].kind != 'P' && moments[p].ns < at[w + 2])
            ++p;
        if (p < moments.size() && moments[p].kind == 'P' && moments[p].level == level[w]) {
            paintUs = (moments[p].ns - at[w]) / 1000.0;
            painted.push_back(paintUs);
        }
        if (raw)
            std::fprintf(raw, "%.1f %.1f\n", restyleUs, paintUs);
    }
    if (raw)
        std::fclose(raw);

    if (std::getenv("GPIOBENCH_KEEP_MOMENTS")) {
        std::ofstream keep(options.out + "/latency/" + tag + ".moments");
        for (int i = 0; i < n; ++i)
            keep << "W 0 " << level[size_t(i)] << ' ' << at[size_t(i)] << '\n';
        for (const Moment &m : moments)
            keep << m.kind << ' ' << m.line << ' ' << m.level << ' ' << m.ns << '\n';
    }

    // Nearest rank.
    auto quantile = [](std::vector<double> values, double q) {
        if (values.empty())
            return std::nan("");
        std::sort(values.begin(), values.end());
        const size_t rank = size_t(std::ceil(q * double(values.size())));
        return values[std::min(values.size(), std::max<size_t>(rank, 1)) - 1];
    };
    if (options.quick && restyled.empty())
        die("%s saw none of the writes (%s)", subject.name, tag.c_str());
    result("latency", figurePrefix + " restyled median", subject.name, run, quantile(restyled, 0.5), "us");
    result("latency", figurePrefix + " restyled p99", subject.name, run, quantile(restyled, 0.99), "us");
    if (!painted.empty()) {
        result("latency", figurePrefix + " painted median", subject.name, run, quantile(painted, 0.5), "us");
        result("latency", figurePrefix + " painted p99", subject.name, run, quantile(painted, 0.99), "us");
    }
    result("latency", figurePrefix + " writes never shown", subject.name, run, missed, "writes");
}

} // namespace bench
