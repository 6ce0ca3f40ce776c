/*
 * Keeps one file descriptor for the log and turns each answered write into one formatted line,
 * with fd at -1 standing for no journal, so that callers may write without asking whether one is
 * open.
 */
#include "journal.h"

#include "journalformat.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace gpioboard {

bool Journal::open(const std::string &path)
{
    close();
    // One write(2) per line on an O_APPEND file, so that a reader never
    // sees half a line.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0)
        return true;
    std::fprintf(stderr, "gpioboard: cannot open the journal %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
}

void Journal::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void Journal::write(std::string_view file, std::string_view text, int result)
{
    if (fd < 0)
        return;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The result is 0 or a negative errno: -5 becomes 5 and is logged as EIO, while 0 is logged as
    // ok.
    const std::string line = formatJournalLine(now, file, text, answerName(result < 0 ? -result : 0));
    if (::write(fd, line.data(), line.size()) != ssize_t(line.size())) {
        std::fprintf(stderr, "gpioboard: cannot write the journal: %s\n", std::strerror(errno));
        close();
    }
}

} // namespace gpioboard
