/*
 * Turns a testbed directory into a checked mount point by walking down from it one component at a
 * time, creating what is missing and refusing what could lead elsewhere. prepare() notes each
 * directory as soon as it is made, so that removeCreated() can also undo an attempt that failed
 * halfway. testbed() and path() are both set only once prepare() has returned true. Cleanup has to
 * wait until the filesystem is unmounted, because rmdir() fails on a mount point.
 */
#include "mountpoint.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace gpioboard {

namespace {

bool fail(const std::string &what, int error)
{
    std::fprintf(stderr, "gpioboard: %s: %s\n", what.c_str(), std::strerror(error));
    return false;
}

bool isBelow(const std::string &path, const char *dir)
{
    // The character after the prefix decides: /sys and /sys/class are below /sys, while /system is
    // not, since a t follows where the slash would be.
    const size_t n = std::strlen(dir);
    return path.compare(0, n, dir) == 0 && (path.size() == n || path[n] == '/');
}

} // namespace

std::string realPath(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The system's own trees are never a testbed: mounting there would hide,
// or stand in for, the real kernel's files.
bool isSystemDirectory(const std::string &real)
{
    return real == "/" || isBelow(real, "/sys") || isBelow(real, "/proc")
        || isBelow(real, "/dev") || isBelow(real, "/run/udev");
}

bool MountPoint::prepare(const std::string &dir)
{
    std::string wanted = dir;
    if (wanted.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/gpioboard.XXXXXX";
        // mkdtemp() writes the name it chose over the six X, so it needs a writable,
        // null-terminated copy.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data()))
            return fail("cannot create a temporary testbed in " + pattern, errno);
        wanted = buffer.data();
        created.push_back(wanted);
    } else if (mkdir(wanted.c_str(), 0755) == 0) {
        created.push_back(wanted);
    } else if (errno != EEXIST) {
        return fail("cannot create the testbed " + wanted, errno);
    }

    // Resolved before the check that follows, so that a testbed which is a link to /sys is judged
    // by where it leads.
    root = realPath(wanted);
    if (root.empty())
        return fail("cannot use the testbed " + wanted, errno);
    if (isSystemDirectory(root)) {
        std::fprintf(stderr, "gpioboard: refusing to use %s as a testbed: "
                             "it is not a directory of its own\n", root.c_str());
        return false;
    }

    struct stat rootStat;
    if (lstat(root.c_str(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode))
        return fail("the testbed " + root + " is not a directory", ENOTDIR);

    std::string path = root;
    // Outermost first, since mkdir() makes a single level. Directories found in place are not
    // noted in created and so stay after the board has gone.
    for (const char *component : {"/sys", "/class", "/gpio"}) {
        path += component;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0) {
            // A symbolic link or another filesystem here could lead
            // anywhere, the real /sys included.
            if (!S_ISDIR(st.st_mode) || st.st_dev != rootStat.st_dev) {
                std::fprintf(stderr, "gpioboard: refusing to mount on %s: %s\n", path.c_str(),
                             S_ISLNK(st.st_mode) ? "it is a symbolic link"
                             : S_ISDIR(st.st_mode) ? "something is mounted there already"
                                                   : "it is not a directory");
                return false;
            }
        } else if (errno == ENOENT && mkdir(path.c_str(), 0755) == 0) {
            created.push_back(path);
        } else if (errno == ENOTCONN) {
            std::fprintf(stderr, "gpioboard: %s is the mount of a board that died; "
                                 "remove it with: fusermount3 -u -z %s\n", path.c_str(), path.c_str());
            return false;
        } else {
            // If mkdir() failed above, errno is now its own and no longer ENOENT, so the message
            // tells why the directory could not be made.
            return fail("cannot use " + path, errno);
        }
    }
    struct statfs fs;
    if (statfs(path.c_str(), &fs) != 0 || fs.f_type == SYSFS_MAGIC
        || realPath(path) != path) {
        std::fprintf(stderr, "gpioboard: refusing to mount on %s\n", path.c_str());
        return false;
    }
    mountPath = path;
    return true;
}

void MountPoint::removeCreated()
{
    // Using up the list makes a second call, such as the destructor's, do nothing. rmdir() refuses
    // a directory that has gained other files, which therefore stay.
    while (!created.empty()) {
        if (rmdir(created.back().c_str()) != 0)
            std::fprintf(stderr, "gpioboard: could not remove %s: %s\n",
                         created.back().c_str(), std::strerror(errno));
        created.pop_back();
    }
}

} // namespace gpioboard
