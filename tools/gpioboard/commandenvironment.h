// The environment of the program the board serves.
#pragma once

#include <string>

namespace gpioboard {

extern const char *const preloadLibrary;

// LD_PRELOAD for the served program: the board's own sanitizer runtime, if
// it has one, then the entries already there, in their order, then
// umockdev's preload, once, last; the rule of tools/withpreload/preloadorder.h.
std::string preloadList(const char *existing);

// In the child, before exec: umockdev's testbed and preload.
void setCommandEnvironment(const std::string &testbed);

} // namespace gpioboard
