// The program the board serves (gpioboard ... -- COMMAND): started under
// umockdev's preload, so that its /sys/class/gpio is the board's mount, and
// ended with the board.
#pragma once

#include <string>

#include <signal.h>
#include <sys/types.h>

namespace gpioboard {

// Running COMMAND without the preload would let it reach the real
// /sys/class/gpio, so the board makes sure the dynamic linker can load the
// library before starting it.
bool preloadAvailable(std::string *why);

// The child's pid, or -1. The child gets the signal mask the board had.
pid_t startCommand(char **command, const std::string &testbed, const sigset_t &originalMask);

// As a shell reports it: the exit status, or 128 + the signal.
int exitStatusOf(int status);

} // namespace gpioboard
