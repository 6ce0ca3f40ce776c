// Serving: mounts the board, runs the served program if there is one and
// answers until a signal, the program's end or an unmount stops it.
#pragma once

#include "model.h"

#include <string>
#include <vector>

namespace gpioboard {

struct Options
{
    static const int defaultLines = 32;
    static const int defaultBase = 1;
    static const int maxLines = 1024;

    int base = defaultBase;
    int lines = defaultLines;
    std::string label = "gpio-mockup-A";
    SysfsInterface sysfs = SysfsInterface::Legacy;
    ChipKind kind = ChipKind::Simulated;
    std::string testbed;
    std::string log;
    // Lines another program holds through the GPIO character device, as
    // gpioset does: the kernel refuses their export.
    std::vector<int> requested;
    char **command = nullptr;
};

// The exit status of the board.
int serve(const Options &options);

} // namespace gpioboard
