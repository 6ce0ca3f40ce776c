#ifndef BENCH_TAILS_H
#define BENCH_TAILS_H

// Which write each moment of a program shows, and how long every write
// waited until the program caught up with it.

#include "protocol.h"

#include <string>
#include <vector>

namespace bench {

struct Write
{
    int line;
    int level;
    long long ns;
};

struct Tail
{
    // Every write the program caught up with: shown, or hidden by a later
    // write the program showed. From the write to the first moment that
    // shows it or a later write of its line.
    std::vector<double> us;
    int shown = 0;
    // Hidden by a later write before the program showed it.
    int lost = 0;
    // Neither shown nor caught up with by the end: the program's line shows
    // an older level when the run ends.
    int unseen = 0;
};

// Moments of one kind (R restyled, P painted). A read returns what the file
// holds when it is made, so a moment of level L shows the last write of L to
// its line before it, however late.
Tail matchWrites(const std::vector<Write> &writes, const std::vector<Moment> &moments, char kind);

// The cases matchWrites must answer as the bench means it; the name of the
// first it gets wrong, or "". The quick run checks them.
std::string checkMatching();

// Nearest rank; NaN for none.
double quantile(std::vector<double> values, double q);

// The figures of a tail: p50, p99, max (us), lost and never shown (writes).
void reportTail(const std::string &section, const std::string &prefix, const std::string &subject,
                int run, const Tail &tail);

} // namespace bench

#endif // BENCH_TAILS_H
