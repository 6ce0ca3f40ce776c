// Growth: the same writes, in turn, to ever more lamps of one window. Every
// lamp of the panel's design has a watcher of its own, so each notification
// may cost more the more lamps there are; the design floor has the same
// design, so the panel's growth is judged against the floor's.

#include "measurements.h"

#include "run.h"

#include <cmath>

namespace bench {

void growth(const Subject &subject, int run)
{
    const std::vector<int> &counts = options.growth;
    std::vector<SeriesFigures> figures;
    for (int count : counts) {
        Series series;
        series.growth = count;
        figures.push_back(latencySeries(subject, series, run));
        const std::string lamps = std::to_string(count) + " lamps";
        result("growth", "plain change " + lamps, subject.name, run, figures.back().cpuUs, "us/write");
        result("growth", "plain owc " + lamps + " restyled p50", subject.name, run, figures.back().p50Us, "us");
    }
    if (counts.size() < 2)
        return;
    // The largest window's figures over the smallest's, from the same run.
    const std::string over = std::to_string(counts.back()) + "/" + std::to_string(counts.front());
    const SeriesFigures &small = figures.front(), &large = figures.back();
    if (small.cpuUs > 0)
        result("growth", "plain change growth " + over, subject.name, run, large.cpuUs / small.cpuUs, "x");
    if (small.p50Us > 0 && !std::isnan(large.p50Us))
        result("growth", "plain owc restyled p50 growth " + over, subject.name, run, large.p50Us / small.p50Us, "x");
}

} // namespace bench
