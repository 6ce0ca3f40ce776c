#ifndef BENCH_CHILDREN_H
#define BENCH_CHILDREN_H

// The programs the bench starts (each a testrig::Process, as the tests
// start theirs), what it reads of them over the bench's protocol, and
// their end with the bench's.

#include "process.h"

#include <string>
#include <vector>

#include <sys/types.h>

namespace bench {

// Every program the bench has started and not yet reaped: on the way out
// they must not outlive it (a board left mounted, a panel left running).
void trackChild(pid_t pid);
void forgetChild(pid_t pid);
// Async-signal-safe: also the end of a SIGINT or SIGTERM to the bench.
void endChildren();
void endChildrenOnSignals();

// Starts argv with the extra environment; its standard input and output
// are pipes to the bench when asked, standard error goes to errorFile. The
// bench ends when it cannot start it.
void startChild(testrig::Process &child, const std::vector<std::string> &argv,
                const std::vector<std::string> &env, const std::string &errorFile, bool pipes);
// The child's next line must be `line`; the bench ends otherwise.
void expectLine(testrig::Process &child, const std::string &line, int timeoutMs, const std::string &what);
// Closes the child's input, which makes it report; returns its report,
// and stops it.
std::vector<std::string> finishChild(testrig::Process &child, int timeoutMs = 30000);
// Gives a child that reported the time to end by itself, then stops it.
void stopChild(testrig::Process &child);

} // namespace bench

#endif // BENCH_CHILDREN_H
