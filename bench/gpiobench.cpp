// gpiobench: measures the panel's lamp, direction guard and window against
// two baselines built beside it, in one interleaved run, and writes the raw
// figures for bench/report.py. It is a benchmark, not a test: nothing here
// passes or fails on a time.
//
// Every program measured runs under umockdev's preload, so that its
// /sys/class/gpio is either plain files in a directory of the bench's own or
// the emulated board's mount in such a directory. The bench itself writes to
// those directories directly and never to the machine's /sys.

#include "children.h"
#include "measurements.h"
#include "preloadcheck.h"
#include "preloadorder.h"
#include "protocol.h"
#include "run.h"
#include "tails.h"
#include "testbed.h"
#include "virtualdisplay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace bench;

namespace {

bool wanted(const std::string &section)
{
    return std::find(options.sections.begin(), options.sections.end(), section) != options.sections.end();
}

void usage()
{
    std::fprintf(stderr,
        "usage: gpiobench [--out DIR] [--runs N] [--writes N] [--storm N] [--guard N]\n"
        "                 [--idle-ms N] [--sections a,b,...] [--growth N,N,...] [--probe PROGRAM] [--quick]\n"
        "sections: latency cpu display growth storm guard binding window (all by default)\n"
        "--growth: the counts of lamps of the growth rows (16,64,256)\n"
        "--probe: another build of the panel's probe beside gpiobench, in place of lampprobe\n"
        "--quick: tiny counts, plain files only, no window: a check that it runs\n");
}

} // namespace

int main(int argc, char **argv)
{
    bool sectionsGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--out")
            options.out = next();
        else if (arg == "--runs")
            options.runs = std::atoi(next().c_str());
        else if (arg == "--writes")
            options.writes = std::atoi(next().c_str());
        else if (arg == "--storm")
            options.stormWrites = std::atoi(next().c_str());
        else if (arg == "--guard")
            options.guardWrites = std::atoi(next().c_str());
        else if (arg == "--idle-ms")
            options.idleMs = std::atoi(next().c_str());
        else if (arg == "--probe")
            options.probe = next();
        else if (arg == "--growth") {
            options.growth.clear();
            std::istringstream list(next());
            std::string count;
            while (std::getline(list, count, ','))
                options.growth.push_back(std::atoi(count.c_str()));
        } else if (arg == "--sections") {
            sectionsGiven = true;
            options.sections.clear();
            std::istringstream list(next());
            std::string section;
            while (std::getline(list, section, ','))
                options.sections.push_back(section);
        } else if (arg == "--quick") {
            options.quick = true;
        } else {
            usage();
            return 2;
        }
    }
    if (options.quick) {
        options.runs = 1;
        options.writes = 20;
        options.stormWrites = 400;
        options.stormLines = 2;
        options.guardWrites = 200;
        options.growth = { 2, 8 };
        // Only those asked for, when they are.
        if (!sectionsGiven)
            options.sections = { "latency", "cpu", "growth", "storm", "guard" };
    }
    for (int count : options.growth)
        if (count < 1 || count > 256)
            die("--growth: a count of lamps from 1 to 256, not %d", count);

    if (options.quick) {
        const std::string wrong = checkMatching();
        if (!wrong.empty())
            die("the matching of moments to writes is wrong: %s", wrong.c_str());
    }

    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        die("cannot find my own directory");
    self[n] = '\0';
    selfDir = std::string(self, std::string(self).rfind('/'));

    makeDir(options.out);
    for (const char *dir : { "/logs", "/latency", "/scratch" })
        makeDir(options.out + dir);
    openResults();
    signal(SIGPIPE, SIG_IGN);
    endChildrenOnSignals();
    // Each platform below says which GL integration it wants.
    unsetenv("QT_XCB_GL_INTEGRATION");

    // The dynamic linker only warns when it cannot load a library named in
    // LD_PRELOAD; the programs measured would then reach the real sysfs.
    std::string why;
    if (!testrig::preloadLoads({ std::string("LD_PRELOAD=") + umockdevPreloadLibrary(),
                                   "UMOCKDEV_DIR=" + options.out + "/scratch" }, &why))
        die("%s cannot be preloaded (Debian package umockdev); nothing measured: %s", umockdevPreloadLibrary(),
            why.c_str());

    const bool boards = !options.quick;
    // One virtual display for the whole run; the display section and the
    // window's figures use it.
    testrig::VirtualDisplay x;
    std::vector<Platform> displays;
    if (wanted("display") || wanted("window")) {
        // Its cookie in a directory of the bench's only.
        const std::string cookieDir = options.out + "/display";
        makeDir(cookieDir);
        chmod(cookieDir.c_str(), 0700);
        if (!x.start(cookieDir, "1024x768x24"))
            die("the virtual display did not start: %s", x.error().c_str());
        std::vector<std::string> xcb = x.environment();
        xcb.push_back("QT_QPA_PLATFORM=xcb");
        std::vector<std::string> xcbNoGl = xcb;
        xcbNoGl.push_back("QT_XCB_GL_INTEGRATION=none");
        displays = { { "xvfb-gl", xcb, x.pid() }, { "xvfb-nogl", xcbNoGl, x.pid() } };
    }
    const long long began = monotonicNs();
    // Runs are interleaved: every subject once per run, so that a drift of
    // the machine touches them all alike.
    for (int run = 1; run <= options.runs; ++run) {
        say("run %d of %d", run, options.runs);
        // Each run starts with another subject, so that no subject always
        // comes right after the same work of the bench's or the machine's.
        std::vector<Subject> order(std::begin(subjects), std::end(subjects));
        std::rotate(order.begin(), order.begin() + (run - 1) % order.size(), order.end());
        for (const Subject &subject : order) {
            if (wanted("latency")) {
                for (bool board : { false, true }) {
                    if (board && !boards)
                        continue;
                    for (WriteMode mode : { WriteMode::OpenWriteClose, WriteMode::Truncating }) {
                        Series series;
                        series.board = board;
                        series.mode = mode;
                        latencySeries(subject, series, run);
                    }
                }
                if (subject.panel) {
                    Series series;
                    series.wholeWindow = true;
                    latencySeries(subject, series, run);
                }
            }
            if (wanted("cpu")) {
                Series series;
                series.change = false;
                latencySeries(subject, series, run);
                // A change's CPU comes with the latency rows; without them
                // the section measures it itself, so that every row it
                // prints has what it is judged against.
                if (!wanted("latency")) {
                    for (bool board : { false, true }) {
                        if (board && !boards)
                            continue;
                        Series change;
                        change.board = board;
                        change.cpuOnly = true;
                        latencySeries(subject, change, run);
                    }
                }
            }
            if (wanted("growth"))
                growth(subject, run);
            if (wanted("display") && subject.draws) {
                for (const Platform &platform : displays) {
                    Series series;
                    series.platform = &platform;
                    latencySeries(subject, series, run);
                }
            }
            if (wanted("storm")) {
                for (bool board : { false, true })
                    if (!board || boards)
                        storm(subject, board, run);
            }
        }
        if (wanted("guard")) {
            for (const Subject &subject : guardSubjects)
                for (bool board : { false, true })
                    for (bool whole : { false, true })
                        if ((!board || boards) && (!whole || subject.panel))
                            guard(subject, board, whole, run);
        }
        if (wanted("binding"))
            bindingLatency(run);
        if (wanted("window")) {
            for (const Platform &platform : displays)
                window(platform, run);
            window(Platform { "offscreen", { "QT_QPA_PLATFORM=offscreen" } }, run);
        }
    }
    say("measured in %.0f s", (monotonicNs() - began) / 1e9);
    closeResults();
    rmdir((options.out + "/scratch").c_str());
    return 0;
}
