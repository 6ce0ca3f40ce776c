/*
 * Builds the directory tree that stands in for /sys, fills it with GPIO lines and writes to them.
 * A Lines object makes its own uniquely named testbed, then either creates plain files for each
 * line or starts the board's server and exports the lines through it. Its paths and environment
 * are valid only while it lives, because the destructor stops the server and removes the testbed.
 */
#include "testbed.h"

#include "children.h"
#include "preloadorder.h"
#include "protocol.h"
#include "run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

namespace {

void plainFile(const std::string &path, const char *text)
{
    std::ofstream(path) << text;
}

void removeTree(const std::string &path)
{
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            const std::string child = path + '/' + entry->d_name;
            struct stat st;
            // lstat does not follow links, so a symbolic link is itself unlinked and the directory
            // it points to keeps its contents.
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                removeTree(child);
            else
                unlink(child.c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

} // namespace

void makeDir(const std::string &path)
{
    // A directory that already exists counts as success, so callers can ask for one without
    // checking; its parent must exist, as only the last component is made.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        die("mkdir %s: %s", path.c_str(), std::strerror(errno));
}

const char *modeName(WriteMode mode)
{
    return mode == WriteMode::OpenWriteClose ? "owc" : "trunc";
}

void writeText(const std::string &path, const char *text, WriteMode mode)
{
    // Without O_CREAT a missing line ends the bench rather than leaving a new file behind.
    // Truncating empties a plain file before the write, so a reader may briefly find nothing; the
    // other mode overwrites from the start, which leaves no remainder when "0\n" replaces "1\n".
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | (mode == WriteMode::Truncating ? O_TRUNC : 0));
    if (fd < 0)
        die("open %s: %s", path.c_str(), std::strerror(errno));
    // EBUSY is let through: sysfs answers it when a line being exported is already taken.
    if (::write(fd, text, std::strlen(text)) < 0 && errno != EBUSY)
        die("write %s: %s", path.c_str(), std::strerror(errno));
    close(fd);
}

Lines::Lines(bool board, int count, const std::string &scratch)
    : board(board),
      server(options.board)
{
    char pattern[PATH_MAX];
    std::snprintf(pattern, sizeof pattern, "%s/testbed.XXXXXX", scratch.c_str());
    // mkdtemp replaces the six X in the buffer with a unique ending, so several testbeds can share
    // one scratch directory, which must already exist.
    if (!mkdtemp(pattern))
        die("mkdtemp: %s", std::strerror(errno));
    testbed = pattern;
    classDir = testbed + "/sys/class/gpio";
    // The testbed's unique name goes into the log names, so one board does not overwrite the
    // journal of another.
    const std::string boardLogs = options.out + "/logs/board-" + testbed.substr(testbed.rfind('/') + 1);
    journal = boardLogs + ".journal";
    if (!board) {
        makeDir(testbed + "/sys");
        makeDir(testbed + "/sys/class");
        makeDir(classDir);
        plainFile(classDir + "/export", "");
        plainFile(classDir + "/unexport", "");
        for (int line = 1; line <= count; ++line) {
            const std::string dir = classDir + "/gpio" + std::to_string(line);
            makeDir(dir);
            plainFile(dir + "/value", "0\n");
            plainFile(dir + "/direction", "out\n");
            plainFile(dir + "/edge", "none\n");
        }
        return;
    }
    testrig::BoardOptions served;
    served.testbed = testbed;
    served.journal = journal;
    // The board has at least the panel's number of lines: a count of 0 still serves them all, and
    // the loop below then exports none.
    served.options = { "--lines", std::to_string(std::max(count, testrig::panelChip.lines)) };
    served.errorFile = boardLogs + ".log";
    if (!server.start(served, 10000))
        die("the emulated board did not mount at %s: %s (see %s.log)", classDir.c_str(), server.error().c_str(),
            boardLogs.c_str());
    // Should the bench be stopped by a signal, the board goes with the
    // other programs it started.
    trackChild(server.pid());
    // Exported as outputs, low, as a program on the board leaves them.
    for (int line = 1; line <= count; ++line) {
        // The export comes first, since a line's directory appears only after it. Writing "low"
        // then sets the direction and the level in one step.
        writeText(classDir + "/export", std::to_string(line).c_str());
        writeText(path(line, "direction"), "low");
    }
}

Lines::~Lines()
{
    if (board) {
        // Forgotten before the stop, so that the list of children does not keep a pid the system
        // may give to another process.
        forgetChild(server.pid());
        server.stop();
    }
    if (!board)
        removeTree(testbed);
    else
        rmdir(testbed.c_str());
}

std::string Lines::path(int line, const char *attribute) const
{
    return classDir + "/gpio" + std::to_string(line) + '/' + attribute;
}

pid_t Lines::serverPid() const
{
    return board ? server.pid() : -1;
}

std::vector<std::string> Lines::preloadEnv() const
{
    // The programs measured are built as this one is: with its sanitizer
    // runtime, if any, ahead of the preload.
    return { "UMOCKDEV_DIR=" + testbed,
             "LD_PRELOAD=" + umockdevPreloadList(std::getenv("LD_PRELOAD"), true) };
}

} // namespace bench
