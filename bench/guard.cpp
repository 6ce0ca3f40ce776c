// The direction guard: another program sets an output line to "in" every
// millisecond; the subject sets it back to out. What that costs it, how many
// writes of "out" the board saw, and whether the line ends as an output.

#include "measurements.h"

#include "protocol.h"
#include "run.h"


namespace bench {

void guard(const Subject &subject, int run)
{
    const std::string tag = std::string("guard-") + subject.name + "-r" + std::to_string(run);
    const int line = 17;
    Lines lines(true, line, options.out + "/scratch");
    Child child;
    std::vector<std::string> env = lines.preloadEnv();
    env.push_back("QT_QPA_PLATFORM=offscreen");
    child.start({ selfDir + '/' + subject.binary, "guard", std::to_string(line) }, env, logFile(tag), true);
    child.expect(BENCH_READY, 30000, tag);
    waitQuiet(child.pid);

    const std::string direction = lines.path(line, "direction");
    const long long cpu0 = cpuNs(child.pid);
    long long next = monotonicNs() + 1000000LL;
    const double startMs = next / 1e6;
    for (int i = 0; i < options.guardWrites; ++i) {
        sleepUntil(next);
        next = monotonicNs() + 1000000LL;
        writeText(direction, "in");
    }
    waitQuiet(child.pid);
    const long long cpu1 = cpuNs(child.pid);
    std::string final = readFile(direction);
    final = final.substr(0, final.find('\n'));
    child.finish();

    long long outs = 0;
    const std::string journalled = "gpio" + std::to_string(line) + "/direction";
    for (const gpioboard::JournalEntry &entry : gpioboard::readJournal(lines.journal))
        if (entry.ms >= startMs && entry.file == journalled && entry.text == "out")
            ++outs;
    result("guard", "CPU per in", subject.name, run, (cpu1 - cpu0) / 1000.0 / options.guardWrites, "us/write");
    result("guard", "writes of out per in", subject.name, run, double(outs) / options.guardWrites, "writes");
    result("guard", "final direction is out", subject.name, run, final == "out" ? 1 : 0, "yes=1");
}

} // namespace bench
