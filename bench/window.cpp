// The window: the panel's binary on the emulated board (its binding's time,
// resident memory and idle CPU), and the first expose of the panel's main
// window and of a bare one, on each platform.

#include "measurements.h"

#include "protocol.h"
#include "run.h"
#include "tails.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace bench {

namespace {

// The end of the panel's binding of its default lines, in ms on the
// monotonic clock, or -1.
double bindingEndMs(const std::string &journal)
{
    const std::vector<gpioboard::JournalEntry> writes = testrig::readJournal(journal);
    const int end = testrig::bindingEnd(writes, testrig::panelChip.base + testrig::panelChip.lines - 1);
    return end < 0 ? -1 : writes[size_t(end)].ms;
}

void idleFigures(const std::string &subject, const std::string &prefix, int run, pid_t pid)
{
    result("window", prefix + " resident memory", subject, run, residentKb(pid) / 1024.0, "MB");
    const long long cpu0 = cpuNs(pid), ticks0 = cpuTicks(pid);
    sleepMs(options.idleMs);
    const long long cpu1 = cpuNs(pid), ticks1 = cpuTicks(pid);
    result("window", prefix + " idle CPU", subject, run, (cpu1 - cpu0) / 1e6 / (options.idleMs / 1000.0), "ms/s");
    result("window", prefix + " idle ticks", subject, run, double(ticks1 - ticks0), "ticks");
}

// The moment of the child's first expose, or -1 when it reports none in time.
long long firstExpose(testrig::Process &child)
{
    std::string line;
    while (!(line = child.readLine(20000)).empty()) {
        Moment m {};
        if (parseMoment(line, m) && m.kind == 'E')
            return m.ns;
    }
    return -1;
}

} // namespace

void window(const Platform &platform, int run)
{
    const std::string prefix = platform.name;

    // The panel's binary on the emulated board: resident memory after the
    // binding, idle CPU, the binding's total time.
    {
        Lines lines(true, 0, options.out + "/scratch");
        std::vector<std::string> env = lines.preloadEnv();
        env.insert(env.end(), platform.env.begin(), platform.env.end());
        testrig::Process panel;
        startChild(panel, { options.panel, "--no-config" }, env, logFile("window-" + prefix + "-panel-r" + std::to_string(run)), false);
        const long long limit = monotonicNs() + 20000000000LL;
        double end = -1;
        while ((end = bindingEndMs(lines.journal)) < 0 && monotonicNs() < limit)
            sleepMs(20);
        if (end < 0)
            die("the panel did not bind its lines (%s)", prefix.c_str());
        result("window", prefix + " binding total", "panel", run, (end - panel.startedNs() / 1e6) / 1000.0, "s");
        sleepMs(300);
        idleFigures("panel", prefix, run, panel.pid());
        stopChild(panel);
    }

    // First expose: the panel's main window, as its main() makes it, with an
    // event filter that reports the moment; and the bare window. The first
    // program on a display pays for what the display sets up once (GL,
    // fonts), and one start is at the mercy of the machine's load: take
    // turns, five starts each, and keep the median.
    const Subject panelWindow { "panel", "lampprobe", "window", nullptr, true };
    const Subject bareWindow { "barewindow", "qtfloor", "window", nullptr, true };
    std::vector<double> panelMs, bareMs;
    for (int start = 0; start < 10; ++start) {
        const bool bare = (start + run) % 2 == 1;
        const Subject &subject = bare ? bareWindow : panelWindow;
        Lines lines(false, 24, options.out + "/scratch");
        std::vector<std::string> env = lines.preloadEnv();
        env.insert(env.end(), platform.env.begin(), platform.env.end());
        testrig::Process child;
        startChild(child, { binaryOf(subject), "window" }, env,
                    logFile("window-" + prefix + '-' + subject.name + "-expose-r" + std::to_string(run)), true);
        const long long exposed = firstExpose(child);
        if (exposed < 0)
            die("%s reported no expose on %s", subject.name, prefix.c_str());
        (bare ? bareMs : panelMs).push_back((exposed - child.startedNs()) / 1e6);
        // The bare window's idle figures, once.
        if (bare && bareMs.size() == 1) {
            sleepMs(300);
            idleFigures(subject.name, prefix, run, child.pid());
        }
        finishChild(child, 5000);
    }
    result("window", prefix + " start to first expose", "panel", run, quantile(panelMs, 0.5), "ms");
    result("window", prefix + " start to first expose", "barewindow", run, quantile(bareMs, 0.5), "ms");
}

} // namespace bench
