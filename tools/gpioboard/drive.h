// gpioboard drive TESTBED LINE 0|1: the outside world (the hardware wired to
// the pin) setting the level of an exported input of a running board.
#pragma once

#include <string>

namespace gpioboard {

// The exit status: 0, or 1 after saying why on stderr.
int drive(const std::string &testbed, long line, bool level);

} // namespace gpioboard
