/*
 * Runs the emulated board as a child process and reads its state from three places: its standard
 * output, the kernel's mount table and its journal file. Starting and running both go through one
 * launch step, which stores the options that the later mount, journal and drive calls rely on, so
 * a launch has to come first. Failures leave their text in one shared error string, where a later
 * failure replaces an earlier one. The free functions at the end hold no state and work on a path
 * or a list of journal entries alone.
 */
#include "boardhandle.h"

#include <climits>
#include <cstdlib>

#include <sys/mount.h>
#include <unistd.h>

namespace testrig {

namespace {

std::string firstLine(const std::string &text)
{
    // Leading blanks and empty lines are skipped, so "\n  no fuse\nmore" gives "no fuse". Without
    // a closing newline the count passed to substr() is huge and is cut to the end of the text.
    const size_t start = text.find_first_not_of(" \n");
    if (start == std::string::npos)
        return std::string();
    return text.substr(start, text.find('\n', start) - start);
}

// The fields of /proc/self/mountinfo escape blanks and backslashes in octal.
std::string unescapeMountField(const std::string &field)
{
    std::string result;
    for (size_t i = 0; i < field.size(); ++i) {
        // A first digit of at most 3 keeps the octal value within one byte: "\040" gives 0*64 +
        // 4*8 + 0 = 32, a blank. A backslash with fewer than three characters after it is copied
        // as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
            result += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            result += field[i];
        }
    }
    return result;
}

// The path resolved when it exists, else made absolute from the working
// directory; empty stays empty.
std::string absolutePath(const std::string &path)
{
    if (path.empty())
        return path;
    char resolved[PATH_MAX];
    // realpath() fails for a path that does not exist yet; the code below then makes it absolute
    // but leaves symbolic links and ".." in it.
    if (realpath(path.c_str(), resolved))
        return resolved;
    if (path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

} // namespace

std::vector<std::string> ChipLayout::options() const
{
    std::vector<std::string> result = { "--base", std::to_string(base), "--lines", std::to_string(lines),
                                        "--label", label };
    if (kind == kernelmodel::ChipKind::Bcm2835)
        result.insert(result.begin(), { "--profile", "bcm2835" });
    return result;
}

BoardHandle::BoardHandle(std::string binary)
    : m_binary(std::move(binary))
{
}

BoardHandle::~BoardHandle()
{
    stop();
}

// Always returns false, so that a caller can record the reason and fail in one expression.
bool BoardHandle::fail(const std::string &why)
{
    m_error = why;
    return false;
}

std::string BoardHandle::mountPoint() const
{
    return m_options.testbed.empty() ? std::string() : boardMountPoint(m_options.testbed);
}

bool BoardHandle::launch(const BoardOptions &options)
{
    m_error.clear();
    // The old board is stopped while m_options still describes it, because stop() derives the
    // mount to remove from them. If that fails, the old options stay in place.
    if (m_process.running() && !stop())
        return false;
    m_options = options;
    // The kernel lists mounts by their absolute, resolved paths: a testbed
    // named relative to the working directory (script/bench's default
    // results directory) would never be seen mounted.
    m_options.testbed = absolutePath(options.testbed);
    // The testbed first: an option of the chip that lacks its value must
    // not take "--testbed" for it.
    std::vector<std::string> argv { m_binary, "--testbed", m_options.testbed };
    if (!options.journal.empty()) {
        argv.push_back("--log");
        argv.push_back(options.journal);
    }
    argv.insert(argv.end(), options.options.begin(), options.options.end());
    // Everything after "--" belongs to the served command, so this has to be appended last.
    if (!options.command.empty()) {
        argv.push_back("--");
        argv.insert(argv.end(), options.command.begin(), options.command.end());
    }
    return m_process.start(argv, options.environment, options.errorFile) || fail(m_process.error());
}

bool BoardHandle::start(const BoardOptions &options, int timeoutMs)
{
    if (!launch(options))
        return false;
    // It announces its lines once the mount serves them.
    const long long end = monotonicMs() + timeoutMs;
    bool ended = false;
    // The output is checked before the process, so a board that announces its lines and then exits
    // does not count as ended. The check is repeated after the loop because the line can arrive
    // just before the process ends or the time runs out.
    while (output().find('\n') == std::string::npos && !(ended = !m_process.running()) && monotonicMs() < end)
        sleepMs(5);
    if (output().find('\n') != std::string::npos && isMounted(mountPoint()))
        return true;
    // The messages and the exit status are collected before end() below, so they tell how the
    // board failed and not how it was stopped.
    const std::string said = firstLine(errors());
    std::string why = ended ? "it ended (status " + std::to_string(exitCode()) + ")"
                            : "it did not mount within " + std::to_string(timeoutMs) + " ms";
    if (!said.empty())
        why += ": " + said;
    m_process.end(10000);
    return fail(why);
}

int BoardHandle::run(const BoardOptions &options, int timeoutMs)
{
    if (!launch(options))
        return -1;
    if (!m_process.wait(timeoutMs)) {
        stop();
        // Set after stop(), so that the timeout is what error() reports even if stopping failed
        // too.
        fail(m_binary + " did not end within " + std::to_string(timeoutMs) + " ms");
        return -1;
    }
    return m_process.exitCode();
}

bool BoardHandle::stop(int graceMs)
{
    bool clean = m_process.end(graceMs);
    if (!clean)
        fail(m_binary + " (process " + std::to_string(m_process.pid()) + ") did not stop");
    // A board that died leaves its mount behind. Only one that announced
    // its lines mounted them: a refused testbed ("/") is not ours to touch.
    const std::string mount = mountPoint();
    const bool announced = output().find('\n') != std::string::npos;
    if (announced && isMounted(mount) && !unmount(mount)) {
        clean = false;
        fail("the board's mount " + mount + " could not be removed");
    }
    return clean;
}

std::vector<gpioboard::JournalEntry> BoardHandle::journal() const
{
    return m_options.journal.empty() ? std::vector<gpioboard::JournalEntry>() : readJournal(m_options.journal);
}

// The caller gets a process object even when the start failed, and tells the two apart with
// started().
std::unique_ptr<Process> BoardHandle::startDrive(int line, const std::string &level)
{
    std::unique_ptr<Process> drive(new Process);
    if (!drive->start({ m_binary, "drive", m_options.testbed, std::to_string(line), level }))
        fail(drive->error());
    return drive;
}

int BoardHandle::drive(int line, const std::string &level, int timeoutMs)
{
    const std::unique_ptr<Process> drive = startDrive(line, level);
    if (!drive->started())
        return -1;
    if (!drive->wait(timeoutMs)) {
        drive->end(1000);
        fail("gpioboard drive " + std::to_string(line) + " did not end");
        return -1;
    }
    if (drive->exitCode() != 0)
        fail("cannot drive line " + std::to_string(line) + ": " + firstLine(drive->errors()));
    return drive->exitCode();
}

std::string boardMountPoint(const std::string &testbed)
{
    return testbed + "/sys/class/gpio";
}

// The comparison is exact, so path must be spelled as the kernel lists it: absolute, resolved and
// without a trailing slash.
bool isMounted(const std::string &path)
{
    if (path.empty())
        return false;
    const std::string mounts = readFile("/proc/self/mountinfo");
    size_t start = 0;
    while (start < mounts.size()) {
        size_t end = mounts.find('\n', start);
        if (end == std::string::npos)
            end = mounts.size();
        // The fifth field is the mount point.
        size_t field = start;
        // Skips four blanks: in "36 35 98:0 / /mnt rw" the field then starts at "/mnt". Clamping
        // to end keeps a short line from running into the next one.
        for (int i = 0; i < 4 && field < end; ++i) {
            field = mounts.find(' ', field);
            field = field == std::string::npos || field > end ? end : field + 1;
        }
        size_t fieldEnd = mounts.find(' ', field);
        if (fieldEnd == std::string::npos || fieldEnd > end)
            fieldEnd = end;
        if (field < end && unescapeMountField(mounts.substr(field, fieldEnd - field)) == path)
            return true;
        start = end + 1;
    }
    return false;
}

bool unmount(const std::string &path)
{
    // A failed call with nothing mounted there skips the helper and counts as success, since the
    // mount table decides the result.
    if (umount2(path.c_str(), MNT_DETACH) != 0 && isMounted(path)) {
        // Without the right to unmount, FUSE's own helper can.
        Process helper;
        if (helper.start({ "fusermount3", "-u", "-z", path }))
            helper.wait(20000);
    }
    return !isMounted(path);
}

std::string bindingEndFile(int lastLine)
{
    return "gpio" + std::to_string(lastLine) + "/value";
}

// The index counts from the start of writes, not from `from`, so passing the result plus one finds
// the next binding. A `from` past the end gives -1.
int bindingEnd(const std::vector<gpioboard::JournalEntry> &writes, int lastLine, size_t from)
{
    const std::string file = bindingEndFile(lastLine);
    for (size_t i = from; i < writes.size(); ++i)
        if (writes[i].file == file)
            return int(i);
    return -1;
}

std::vector<gpioboard::JournalEntry> readJournal(const std::string &path)
{
    std::vector<gpioboard::JournalEntry> entries;
    const std::string content = readFile(path);
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        gpioboard::JournalEntry entry;
        // Lines that do not parse are dropped, so an index into the result counts entries, not
        // lines of the file. A last line without a newline is parsed as well.
        if (gpioboard::parseJournalLine(std::string_view(content).substr(start, end - start), &entry))
            entries.push_back(entry);
        start = end + 1;
    }
    return entries;
}

} // namespace testrig
