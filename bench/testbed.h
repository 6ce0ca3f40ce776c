#ifndef BENCH_TESTBED_H
#define BENCH_TESTBED_H

// Where the lines are: a directory of the bench's own that umockdev's
// preload maps /sys into, and the writes the bench makes there.

#include "boardhandle.h"

#include <string>
#include <vector>

namespace bench {

void makeDir(const std::string &path);

enum class WriteMode { OpenWriteClose, Truncating };

// The mode's name in the results and the files of raw figures.
const char *modeName(WriteMode mode);

// One write from outside, as another program on the board makes it.
void writeText(const std::string &path, const char *text, WriteMode mode = WriteMode::OpenWriteClose);

// A testbed for umockdev's preload: DIR/sys/class/gpio, either plain files
// as the kernel leaves them after an export, or the emulated board.
class Lines
{
public:
    Lines(bool board, int count, const std::string &scratch);
    ~Lines();

    std::string path(int line, const char *attribute) const;
    std::vector<std::string> preloadEnv() const;
    // The emulated board's server, which does the work of every access to
    // its files; -1 on plain files.
    pid_t serverPid() const;

    bool board;
    std::string testbed;
    std::string classDir;
    std::string journal;

private:
    testrig::BoardHandle server;
};

} // namespace bench

#endif // BENCH_TESTBED_H
