#include "lineclaim.h"

#include "gpio.h"

#include <QHash>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The process's locks, one descriptor per line, held until it ends: as the
// line objects, they are never released.
QHash<int, int> &heldLines()
{
    static QHash<int, int> held;
    return held;
}

} // namespace

bool LineClaim::drive(int number)
{
    QHash<int, int> &held = heldLines();
    if (held.contains(number))
        return true;
    const std::string directory = velgor::attributePath(number, "");
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error != EWOULDBLOCK;
    }
    held.insert(number, fd);
    return true;
}
