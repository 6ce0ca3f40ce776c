/*
 * Keeps a table of running children's pids, so that they can be ended with the bench, and takes
 * each child from start to stop. startChild enters the pid, expectLine and finishChild read the
 * child's lines, and stopChild takes the pid out again. A SIGINT or SIGTERM ends whatever the
 * table still holds.
 */
#include "children.h"

#include "protocol.h"
#include "run.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace bench {

namespace {

pid_t liveChildren[64];
volatile sig_atomic_t liveCount = 0;

void onSignal(int signal)
{
    endChildren();
    // The shell's convention for a death by signal: SIGINT, 2, gives 130.
    _exit(128 + signal);
}

} // namespace

void trackChild(pid_t pid)
{
    if (liveCount < 64) {
        liveChildren[liveCount] = pid;
        liveCount = liveCount + 1;
    }
}

void forgetChild(pid_t pid)
{
    for (int i = 0; i < liveCount; ++i) {
        if (liveChildren[i] == pid) {
            // The last entry fills the gap, so order is not kept: removing 7 from 7, 8, 9 leaves
            // 9, 8.
            liveChildren[i] = liveChildren[liveCount - 1];
            liveCount = liveCount - 1;
            return;
        }
    }
}

void endChildren()
{
    for (int i = 0; i < liveCount; ++i)
        kill(liveChildren[i], SIGTERM);
    // Some 2 s at most, 100 rounds of 20 ms, before SIGKILL.
    for (int tries = 0; tries < 100 && liveCount > 0; ++tries) {
        for (int i = 0; i < liveCount; ++i) {
            if (waitpid(liveChildren[i], nullptr, WNOHANG) == liveChildren[i]) {
                liveChildren[i] = liveChildren[liveCount - 1];
                liveCount = liveCount - 1;
                // The entry just moved into this slot has not been checked yet.
                --i;
            }
        }
        const timespec pause { 0, 20000000 };
        nanosleep(&pause, nullptr);
    }
    for (int i = 0; i < liveCount; ++i)
        kill(liveChildren[i], SIGKILL);
}

void endChildrenOnSignals()
{
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
}

void startChild(testrig::Process &child, const std::vector<std::string> &argv,
                const std::vector<std::string> &env, const std::string &errorFile, bool pipes)
{
    // A log of this run only, as every measurement reads its own.
    unlink(errorFile.c_str());
    child.setPipes(pipes);
    if (!child.start(argv, env, errorFile))
        die("%s", child.error().c_str());
    trackChild(child.pid());
}

void expectLine(testrig::Process &child, const std::string &line, int timeoutMs, const std::string &what)
{
    const std::string got = child.readLine(timeoutMs);
    if (got != line)
        die("%s: expected \"%s\", got \"%s\" (see its log)", what.c_str(), line.c_str(), got.c_str());
}

std::vector<std::string> finishChild(testrig::Process &child, int timeoutMs)
{
    child.closeInput();
    std::vector<std::string> lines;
    for (;;) {
        // The timeout is for each line, not the whole report; an empty line ends it as BENCH_END
        // does.
        std::string line = child.readLine(timeoutMs);
        if (line.empty() || line == BENCH_END)
            break;
        lines.push_back(line);
    }
    stopChild(child);
    return lines;
}

void stopChild(testrig::Process &child)
{
    if (!child.started())
        return;
    const pid_t pid = child.pid();
    if (!child.wait(400))
        child.end(1600);
    // Only now, so that a signal during the wait still finds the child in the table.
    forgetChild(pid);
}

} // namespace bench
