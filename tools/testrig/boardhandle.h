#ifndef TESTRIG_BOARDHANDLE_H
#define TESTRIG_BOARDHANDLE_H

// The emulated board (tools/gpioboard) as the suites and the bench run it:
// started on a testbed, waited for until its mount serves the lines, driven
// from outside, its journal read back, and stopped so that nothing is left
// mounted. The one place that starts and unmounts a board; plain C++, so
// that the bench, which links no Qt, shares it with the Qt suites.

#include "board.h"
#include "process.h"
#include "journalformat.h"

#include <memory>
#include <string>
#include <vector>

namespace testrig {

// A chip the board can serve, as its options --base, --lines and --label
// (and --profile for a chip that is not a simulator's).
struct ChipLayout
{
    int base;
    int lines;
    const char *label;
    kernelmodel::ChipKind kind = kernelmodel::ChipKind::Simulated;

    std::vector<std::string> options() const;
};

// The chips the tests run on are those the kernel rig loads
// (gpio_mockup_ranges=-1,32,1,33): 32 lines at a dynamic base (512 on
// current kernels), and 32 at the fixed base 1, so that the same test runs
// on the board and on the kernel.
inline constexpr ChipLayout dynamicTestChip { 512, 32, "gpio-mockup-A" };
inline constexpr ChipLayout fixedTestChip { 1, 32, "gpio-mockup-B" };
// What gpioboard serves without options, gpio-mockup's lines 1 to 32: the
// unit tests' chip on plain files.
inline constexpr ChipLayout boardDefaultChip { 1, 32, "gpio-mockup-A" };
// Lines 1 to 24, the panel's default lines: what script/run, the package
// test and the end-to-end suites start the board with.
inline constexpr ChipLayout panelChip { 1, 24, "gpio-mockup-A" };
// A Raspberry Pi's GPIO controller, as Debian's kernels from 6.6 on number
// it (gpioboard --profile bcm2835).
inline constexpr ChipLayout bcm2835Chip { 512, 54, "pinctrl-bcm2835", kernelmodel::ChipKind::Bcm2835 };

struct BoardOptions
{
    std::string testbed;                 // --testbed: the board serves TESTBED/sys/class/gpio
    std::string journal;                 // --log, when not empty
    std::vector<std::string> options;    // any other options, as gpioboard takes them (the chip's...)
    std::vector<std::string> command;    // a program for the board to serve, after "--"
    std::vector<std::string> environment; // changes, as Process::start takes them
    std::string errorFile;               // its standard error, when not kept by the handle
};

class BoardHandle
{
public:
    explicit BoardHandle(std::string binary);
    ~BoardHandle();
    BoardHandle(const BoardHandle &) = delete;
    BoardHandle &operator=(const BoardHandle &) = delete;

    // Starts the board and waits until it has announced its lines and its
    // mount is there. False, with error(), when it could not be started,
    // ended (see exitCode() and errors()) or did not mount in time; a board
    // still running then is stopped.
    bool start(const BoardOptions &options, int timeoutMs = 20000);
    // Runs it to its end, for a board that serves a short command or is
    // meant to refuse its options: its exit status, or -1 when it did not
    // end by itself in time (it is stopped then) or could not be started.
    int run(const BoardOptions &options, int timeoutMs = 20000);
    // Stops it (SIGTERM, which unmounts; SIGKILL after graceMs), then takes
    // away a mount that a dead board left. False, with error(), when a
    // process or the mount could not be removed.
    bool stop(int graceMs = 10000);

    bool running() { return m_process.running(); }
    bool signal(int number) const { return m_process.signal(number); }
    bool waitForExit(int timeoutMs) { return m_process.wait(timeoutMs); }
    pid_t pid() const { return m_process.pid(); }
    int exitCode() const { return m_process.exitCode(); }
    // Its standard output so far: the announcement, then what a served
    // command printed.
    std::string output() const { return m_process.output(); }
    std::string errors() const { return m_process.errors(); }
    std::string error() const { return m_error; }

    const std::string &binary() const { return m_binary; }
    const std::string &testbed() const { return m_options.testbed; }
    std::string mountPoint() const;
    const std::string &journalPath() const { return m_options.journal; }
    std::vector<gpioboard::JournalEntry> journal() const;

    // As the hardware: `gpioboard drive` applies the level ("0", "1", or a
    // wrong one on purpose) to an input pin. Its exit status (1 when the
    // board refused, 2 for a wrong level), or -1 when it did not run.
    int drive(int line, const std::string &level, int timeoutMs = 20000);
    // The same, started and left to run: for a test that waits in poll()
    // while the pin changes.
    std::unique_ptr<Process> startDrive(int line, const std::string &level);

private:
    bool fail(const std::string &why);
    bool launch(const BoardOptions &options);

    std::string m_binary;
    BoardOptions m_options;
    Process m_process;
    std::string m_error;
};

// The mount point of a board on that testbed.
std::string boardMountPoint(const std::string &testbed);

// Whether a filesystem is mounted at path, as /proc/self/mountinfo says.
bool isMounted(const std::string &path);
// Takes a mount away (lazily, as a dead board's FUSE mount needs); true when
// nothing is mounted there any more.
bool unmount(const std::string &path);

// The writes a board journalled at path, in order.
std::vector<gpioboard::JournalEntry> readJournal(const std::string &path);

// The panel has bound its lines once it has written the value of the last
// line it binds: each line's binding ends with its value, and the lines
// are bound one after the other. The scripts' twin: board_bound in
// script/lib/board.sh. The file of that write, as the journal
// names it ("gpio24/value").
std::string bindingEndFile(int lastLine);
// The index of that write at or after `from`, or -1 while the panel binds.
int bindingEnd(const std::vector<gpioboard::JournalEntry> &writes, int lastLine, size_t from = 0);

} // namespace testrig

#endif // TESTRIG_BOARDHANDLE_H
