// Lamp latency and CPU per write: a write every millisecond, to one line or
// in turn to the 16 lamps of a whole window, and the moments the subject
// restyled and painted after each.

#include "measurements.h"

#include "protocol.h"
#include "run.h"
#include "tails.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace bench {

SeriesFigures latencySeries(const Subject &subject, const Series &series, int run)
{
    const std::string fs = series.board ? "board" : "plain";
    const std::string where = std::string(series.wholeWindow ? "-window" : "")
        + (series.growth ? '-' + std::to_string(series.growth) + "lamps" : std::string())
        + (series.platform ? '-' + series.platform->name : std::string());
    const std::string tag = fs + '-' + modeName(series.mode) + '-' + (series.change ? "change" : "same")
        + where + '-' + subject.name + "-r" + std::to_string(run);
    // The whole window binds its buttons to lines 17..24 as well.
    const int lamps = series.growth ? series.growth : series.wholeWindow ? 16 : 1;
    Lines lines(series.board, series.wholeWindow ? 24 : lamps, options.out + "/scratch");
    testrig::Process child;
    startLamps(child, subject, series.wholeWindow ? subject.panel : subject.lamps, lines, lamps,
               logFile(tag), series.platform);

    std::vector<std::string> paths;
    for (int line = 1; line <= lamps; ++line)
        paths.push_back(lines.path(line, "value"));
    const int n = options.writes;
    std::vector<Write> writes;
    writes.reserve(size_t(n));
    const pid_t server = series.platform ? series.platform->server : -1;
    const long long cpu0 = cpuNs(child.pid());
    const long long reads0 = readCalls(child.pid());
    const long long server0 = server > 0 ? cpuNs(server) : 0;
    // On the emulated board every file call is a request its server
    // answers: on a real board, the kernel's work in the caller's own time.
    const pid_t boardServer = lines.serverPid();
    const long long board0 = boardServer > 0 ? cpuNs(boardServer) : 0;
    // Each write 1 ms after the one before began; one that came late (the
    // board's server was not scheduled, say) delays the rest instead of
    // bunching them. Each line alternates its level, starting high.
    long long next = monotonicNs() + 1000000LL;
    for (int i = 0; i < n; ++i) {
        sleepUntil(next);
        const int line = 1 + i % lamps;
        const int level = series.change ? ((i / lamps) % 2 == 0 ? 1 : 0) : 0;
        writes.push_back(Write { line, level, monotonicNs() });
        next = writes.back().ns + 1000000LL;
        writeText(paths[size_t(line - 1)], level ? "1\n" : "0\n", series.mode);
    }
    waitQuiet(child.pid());
    if (server > 0)
        waitQuiet(server);
    if (boardServer > 0)
        waitQuiet(boardServer);
    const long long cpu1 = cpuNs(child.pid());
    const long long reads1 = readCalls(child.pid());
    const long long server1 = server > 0 ? cpuNs(server) : 0;
    const long long board1 = boardServer > 0 ? cpuNs(boardServer) : 0;
    const std::vector<Moment> moments = parseMoments(finishChild(child));

    SeriesFigures figures;
    figures.cpuUs = (cpu1 - cpu0) / 1000.0 / n;
    const Tail restyled = matchWrites(writes, moments, 'R');
    if (options.quick && series.change && restyled.shown == 0)
        die("%s saw none of the writes (%s)", subject.name, tag.c_str());
    figures.p50Us = quantile(restyled.us, 0.5);
    if (series.growth)
        return figures;

    const std::string prefix = fs + ' ' + modeName(series.mode) + (series.wholeWindow ? " window" : "")
        + (series.platform ? ' ' + series.platform->name : std::string());
    const std::string cpuFigure = fs + (series.change ? " change" : " same level")
        + (series.wholeWindow ? " window" : "") + (series.platform ? ' ' + series.platform->name : std::string());
    if (series.mode == WriteMode::OpenWriteClose) {
        result("cpu", cpuFigure, subject.name, run, figures.cpuUs, "us/write");
        if (server > 0)
            result("cpu", cpuFigure + " with X server", subject.name, run,
                   (cpu1 - cpu0 + server1 - server0) / 1000.0 / n, "us/write");
        // The board's share includes the bench's own writes, alike for
        // every program.
        if (boardServer > 0)
            result("cpu", cpuFigure + " with the board's server", subject.name, run,
                   (cpu1 - cpu0 + board1 - board0) / 1000.0 / n, "us/write");
        // Counts rather than times: a second read of the file per change
        // shows here however loaded the machine is.
        if (!series.wholeWindow && !series.platform)
            result("cpu", cpuFigure + " read calls", subject.name, run, double(reads1 - reads0) / n,
                   "calls/write");
    }
    if (!series.change) {
        // A rewrite of the level shown needs no restyle, hence no paint.
        long long paints = 0;
        for (const Moment &m : moments)
            if (m.kind == 'P' && !writes.empty() && m.ns >= writes.front().ns)
                ++paints;
        if (!series.wholeWindow && !series.platform)
            result("cpu", cpuFigure + " paints", subject.name, run, double(paints) / n, "paints/write");
    }
    if (!series.change || series.cpuOnly)
        return figures;

    const Tail painted = matchWrites(writes, moments, 'P');
    reportTail("latency", prefix + " restyled", subject.name, run, restyled);
    if (!painted.us.empty())
        reportTail("latency", prefix + " painted", subject.name, run, painted);

    // Every write caught up with, for the plot.
    if (FILE *raw = std::fopen((options.out + "/latency/" + tag + ".txt").c_str(), "w")) {
        for (size_t i = 0; i < restyled.us.size() || i < painted.us.size(); ++i)
            std::fprintf(raw, "%.1f %.1f\n", i < restyled.us.size() ? restyled.us[i] : -1.0,
                         i < painted.us.size() ? painted.us[i] : -1.0);
        std::fclose(raw);
    }

    if (std::getenv("GPIOBENCH_KEEP_MOMENTS")) {
        std::ofstream keep(options.out + "/latency/" + tag + ".moments");
        for (const Write &w : writes)
            keep << "W " << w.line << ' ' << w.level << ' ' << w.ns << '\n';
        for (const Moment &m : moments)
            keep << m.kind << ' ' << m.line << ' ' << m.level << ' ' << m.ns << '\n';
    }
    return figures;
}

} // namespace bench
