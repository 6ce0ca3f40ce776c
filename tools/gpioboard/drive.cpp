#include "drive.h"

#include "driveprotocol.h"
#include "mountpoint.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace gpioboard {

namespace {

int refused(long line, int error)
{
    if (error == ENOENT)
        std::fprintf(stderr, "gpioboard: line %ld is not exported\n", line);
    else if (error == EPERM)
        std::fprintf(stderr, "gpioboard: line %ld is an output; only an input can be "
                             "driven from outside\n", line);
    else
        std::fprintf(stderr, "gpioboard: cannot drive line %ld: %s\n", line, std::strerror(error));
    return 1;
}

} // namespace

int drive(const std::string &testbed, long line, bool level)
{
    const std::string real = realPath(testbed);
    if (real.empty() || isSystemDirectory(real)) {
        std::fprintf(stderr, "gpioboard: %s is not a testbed\n", testbed.c_str());
        return 1;
    }
    struct statfs fs;
    if (statfs((real + "/sys/class/gpio").c_str(), &fs) != 0 || fs.f_type != FUSE_SUPER_MAGIC) {
        std::fprintf(stderr, "gpioboard: no board is serving %s\n", real.c_str());
        return 1;
    }
    // Without the legacy interface a line is known by its offset on chip0.
    const std::string classDir = real + "/sys/class/gpio/";
    const bool legacy = access((classDir + "export").c_str(), F_OK) == 0;
    const std::string value = classDir + (legacy ? "gpio" : "chip0/gpio") + std::to_string(line) + "/value";
    const char *const text = level ? "1" : "0";

    // The board takes the level through reading an attribute, which no
    // watcher sees, and says whether the change raised the line's edge.
    const std::string request = std::string(driveAttribute) + text;
    char answer[driveAnswerSize + 1] = {};
    if (getxattr(value.c_str(), request.c_str(), answer, sizeof answer - 1) < 0)
        return refused(line, errno);
    if (std::strcmp(answer, driveEdge) != 0)
        return 0;
    // The edge reaches watchers as the kernel's interrupt does: as one
    // IN_MODIFY on the value file, and nothing else. A truncate raises
    // exactly that (a size change, no open or close), and sysfs, so the
    // board too, takes a truncate as a no-op.
    if (truncate(value.c_str(), 0) != 0) {
        std::fprintf(stderr, "gpioboard: line %ld is driven, but its edge could not be "
                             "signalled: %s\n", line, std::strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace gpioboard
