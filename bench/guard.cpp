// The direction guard: another program sets an output line to "in" every
// millisecond; the subject sets it back to an output at its level. What
// that costs it, how many writes the board saw, and whether the line ends
// as an output.

#include "measurements.h"

#include "protocol.h"
#include "run.h"


namespace bench {

void guard(const Subject &subject, bool board, bool wholeWindow, int run)
{
    const std::string fs = board ? "board" : "plain";
    const std::string tag = "guard-" + fs + (wholeWindow ? "-window-" : "-") + subject.name + "-r"
        + std::to_string(run);
    const int line = 17;
    // The whole window: 16 lamps, and buttons on lines 17..24.
    Lines lines(board, wholeWindow ? 24 : line, options.out + "/scratch");
    testrig::Process child;
    if (wholeWindow) {
        startLamps(child, subject, subject.panel, lines, 16, logFile(tag));
    } else {
        std::vector<std::string> env = lines.preloadEnv();
        env.push_back("QT_QPA_PLATFORM=offscreen");
        startChild(child, { binaryOf(subject), "guard", std::to_string(line) }, env, logFile(tag), true);
        expectLine(child, BENCH_READY, 30000, tag);
        waitQuiet(child.pid());
    }

    // On plain files "in" must replace the text, as the kernel's file does.
    const WriteMode mode = board ? WriteMode::OpenWriteClose : WriteMode::Truncating;
    const std::string direction = lines.path(line, "direction");
    const long long cpu0 = cpuNs(child.pid());
    long long next = monotonicNs() + 1000000LL;
    const double startMs = next / 1e6;
    for (int i = 0; i < options.guardWrites; ++i) {
        sleepUntil(next);
        next = monotonicNs() + 1000000LL;
        writeText(direction, "in", mode);
    }
    waitQuiet(child.pid());
    const long long cpu1 = cpuNs(child.pid());
    std::string final = readFile(direction);
    final = final.substr(0, final.find('\n'));
    finishChild(child);

    const std::string prefix = fs + ' ';
    // Beside the one button, the same writes with the whole window around
    // it: what a user of the panel pays.
    result("guard", prefix + "CPU per in" + (wholeWindow ? ", whole window" : ""), subject.name, run,
           (cpu1 - cpu0) / 1000.0 / options.guardWrites, "us/write");
    if (wholeWindow)
        return;
    // The board reads back out for out, high and low alike; plain files keep
    // what was written last.
    result("guard", prefix + "ends as an output", subject.name, run, final.compare(0, 2, "in") != 0 ? 1 : 0,
           "yes=1");
    if (!board)
        return;
    // Every write of the board's journal that makes the line an output.
    long long outs = 0;
    const std::string journalled = "gpio" + std::to_string(line) + "/direction";
    for (const gpioboard::JournalEntry &entry : testrig::readJournal(lines.journal))
        if (entry.ms >= startMs && entry.file == journalled
            && (entry.text == "out" || entry.text == "high" || entry.text == "low"))
            ++outs;
    result("guard", prefix + "writes per in", subject.name, run, double(outs) / options.guardWrites, "writes");
}

} // namespace bench
