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
        long j = long(before) - 1;
        while (j >= 0 && writes[own[size_t(j)]].level != m.level)
            --j;
        if (j < 0)
            continue;
        shown[own[size_t(j)]] = true;
        auto last = covered.emplace(m.line, -1).first;
        for (long k = last->second + 1; k <= j; ++k)
            caught[own[size_t(k)]] = (m.ns - writes[own[size_t(k)]].ns) / 1000.0;
        last->second = std::max(last->second, j);
    }

    Tail tail;
    for (size_t i = 0; i < writes.size(); ++i) {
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

double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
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
