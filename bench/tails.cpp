/*
 * Matches what a program showed against what was written, and reduces the delays to quantiles.
 * Each moment is credited to the latest earlier write of its line with the same level, and that
 * write catches up all the older ones still waiting. reportTail() sends the outcome to result(),
 * so the results file must be open by then; checkMatching() tries the matching on small cases
 * worked out by hand.
 */
#include "tails.h"

#include "run.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace bench {

Tail matchWrites(const std::vector<Write> &writes, const std::vector<Moment> &moments, char kind)
{
    // Writes of each line in time order, as indices into writes.
    std::map<int, std::vector<size_t>> byLine;
    for (size_t i = 0; i < writes.size(); ++i)
        byLine[writes[i].line].push_back(i);

    std::vector<double> caught(writes.size(), -1);
    std::vector<bool> shown(writes.size(), false);
    // This count only moves forward, so the writes and the moments of a line must both come in
    // time order.
    std::map<int, size_t> next;     // per line: writes before the moment
    std::map<int, long> covered;    // per line: the latest write caught up with
    for (const Moment &m : moments) {
        if (m.kind != kind)
            continue;
        const auto found = byLine.find(m.line);
        if (found == byLine.end())
            continue;
        const std::vector<size_t> &own = found->second;
        size_t &before = next[m.line];
        while (before < own.size() && writes[own[before]].ns < m.ns)
            ++before;
        // Say levels 1, 0, 1 are written at 0, 1000 and 2000 us, and level 0 is restyled at 1200
        // us. Two writes came before, so j starts at 1 and matches there. Writes 0 and 1 are
        // caught up with after 1200 and 200 us, but only write 1 counts as shown; write 0 is lost.
        long j = long(before) - 1;
        while (j >= 0 && writes[own[size_t(j)]].level != m.level)
            --j;
        // No earlier write had this level, as when a lamp reports its state before the first
        // write.
        if (j < 0)
            continue;
        shown[own[size_t(j)]] = true;
        auto last = covered.emplace(m.line, -1).first;
        // Starting past the last covered write keeps each write's first delay: a repeated moment
        // at the same level changes nothing.
        for (long k = last->second + 1; k <= j; ++k)
            caught[own[size_t(k)]] = (m.ns - writes[own[size_t(k)]].ns) / 1000.0;
        last->second = std::max(last->second, j);
    }

    Tail tail;
    for (size_t i = 0; i < writes.size(); ++i) {
        // Only writes before a moment get a delay, so a negative value can only be the initial -1.
        if (caught[i] < 0) {
            ++tail.unseen;
            continue;
        }
        tail.us.push_back(caught[i]);
        if (shown[i])
            ++tail.shown;
        else
            ++tail.lost;
    }
    return tail;
}

// Sorts its own copy, since latencySeries() later prints the caller's delays in write order.
double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    // Nearest rank, counted from 1: the median of three values has rank ceil(1.5) = 2, index 1.
    // The clamp below keeps q = 0 at the first value.
    const size_t rank = size_t(std::ceil(q * double(values.size())));
    return values[std::min(values.size(), std::max<size_t>(rank, 1)) - 1];
}

void reportTail(const std::string &section, const std::string &prefix, const std::string &subject,
                int run, const Tail &tail)
{
    result(section, prefix + " p50", subject, run, quantile(tail.us, 0.5), "us");
    result(section, prefix + " p99", subject, run, quantile(tail.us, 0.99), "us");
    result(section, prefix + " max", subject, run, quantile(tail.us, 1.0), "us");
    result(section, prefix + " lost", subject, run, tail.lost, "writes");
    result(section, prefix + " never shown", subject, run, tail.unseen, "writes");
}

} // namespace bench

namespace bench {

namespace {

struct TailCase
{
    const char *name;
    std::vector<Write> writes;
    std::vector<Moment> moments;
    std::vector<double> us;
    int shown, lost, unseen;
};

Moment restyle(int line, int level, long long us)
{
    return Moment { 'R', line, level, us * 1000 };
}

} // namespace

// Returns the name of the first case that fails, or an empty string when all pass.
std::string checkMatching()
{
    const std::vector<Write> three { { 1, 1, 0 }, { 1, 0, 1000000 }, { 1, 1, 2000000 } };
    const TailCase cases[] = {
        { "each shown at once", three,
          { restyle(1, 1, 100), restyle(1, 0, 1100), restyle(1, 1, 2100) }, { 100, 100, 100 }, 3, 0, 0 },
        // Read before the second write, shown after it: late, not lost.
        { "shown late", three,
          { restyle(1, 1, 1500), restyle(1, 0, 1600), restyle(1, 1, 2100) }, { 1500, 600, 100 }, 3, 0, 0 },
        { "hidden by the next write", three,
          { restyle(1, 0, 1200), restyle(1, 1, 2100) }, { 1200, 200, 100 }, 2, 1, 0 },
        { "never caught up with", three, { restyle(1, 1, 100) }, { 100 }, 1, 0, 2 },
        // A moment of another kind or line shows nothing of this one.
        { "other kinds and lines", three,
          { Moment { 'P', 1, 1, 100000 }, restyle(2, 1, 150), restyle(1, 1, 200), restyle(1, 0, 1300),
            restyle(1, 1, 2050) }, { 200, 300, 50 }, 3, 0, 0 },
        { "two lines in turn", { { 1, 1, 0 }, { 2, 1, 1000000 }, { 1, 0, 2000000 }, { 2, 0, 3000000 } },
          { restyle(2, 1, 1100), restyle(1, 0, 2100), restyle(2, 0, 3300) }, { 2100, 100, 100, 300 }, 3, 1, 0 },
    };
    for (const TailCase &c : cases) {
        const Tail tail = matchWrites(c.writes, c.moments, 'R');
        if (tail.us != c.us || tail.shown != c.shown || tail.lost != c.lost || tail.unseen != c.unseen)
            return c.name;
    }
    return std::string();
}

} // namespace bench
