#include "journal.h"

#include "journalformat.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace gpioboard {

bool Journal::open(const std::string &path)
{
    close();
    // A file size limit ends a write with EFBIG, and the process too unless
    // it ignores the signal that comes with it: a full journal must not
    // take the board down with it.
    std::signal(SIGXFSZ, SIG_IGN);
    // One write(2) per line on an O_APPEND file, so that a reader never
    // sees half a line.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        name = path;
        dropped = 0;
        return true;
    }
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
    const std::string line = formatJournalLine(now, file, text, answerName(result < 0 ? -result : 0));
    const int error = append(line);
    if (!error) {
        if (dropped) {
            std::fprintf(stderr, "gpioboard: the journal %s goes on; %lu line%s could not be written\n",
                         name.c_str(), dropped, dropped == 1 ? "" : "s");
            dropped = 0;
        }
        return;
    }
    // Said once per stretch of lost lines: a full disk may refuse thousands.
    if (dropped++ == 0)
        std::fprintf(stderr, "gpioboard: cannot write the journal %s: %s; lines are left out until it can\n",
                     name.c_str(), std::strerror(error));
}

int Journal::append(const std::string &line)
{
    // Where the line starts, so that a line cut short by a full disk can be
    // taken back: the journal holds whole lines only.
    const off_t start = lseek(fd, 0, SEEK_END);
    size_t done = 0;
    int error = 0;
    while (done < line.size()) {
        const ssize_t written = ::write(fd, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A short write says nothing of why; the next one, made here,
            // answers with the reason (ENOSPC, EFBIG, EIO...).
            error = written < 0 ? errno : ENOSPC;
            break;
        }
        done += size_t(written);
    }
    if (!error)
        return 0;
    if (done > 0 && start >= 0 && ftruncate(fd, start) != 0)
        std::fprintf(stderr, "gpioboard: the journal %s ends in a cut line: %s\n", name.c_str(),
                     std::strerror(errno));
    return error;
}

} // namespace gpioboard
