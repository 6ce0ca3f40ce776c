// Where the board mounts itself: DIR/sys/class/gpio of a testbed directory
// DIR, which umockdev's preload makes the served program's /sys. Refuses
// anything that is not a directory of its own, so that the board can never
// hide, or stand in for, the machine's real sysfs.
#pragma once

#include <string>
#include <vector>

namespace gpioboard {

std::string realPath(const std::string &path);
// The system's own trees, which are never a testbed.
bool isSystemDirectory(const std::string &real);

class MountPoint
{
public:
    MountPoint() = default;
    MountPoint(const MountPoint &) = delete;
    MountPoint &operator=(const MountPoint &) = delete;
    ~MountPoint() { removeCreated(); }

    // Creates what is missing of DIR/sys/class/gpio; an empty DIR means a
    // temporary testbed. Returns false after saying why on stderr.
    bool prepare(const std::string &dir);
    // Removes, innermost first, the directories prepare() made.
    void removeCreated();

    const std::string &testbed() const { return root; }
    const std::string &path() const { return mountPath; }

private:
    std::string root;
    std::string mountPath;
    std::vector<std::string> created;
};

} // namespace gpioboard
