#include "commandenvironment.h"

#include "preloadorder.h"

#include <cstdlib>

namespace gpioboard {

const char *const preloadLibrary = umockdevPreloadLibrary();

std::string preloadList(const char *existing)
{
    // The board serves the programs of its own build: a sanitizer build's
    // need its runtime first.
    return umockdevPreloadList(existing, true);
}

void setCommandEnvironment(const std::string &testbed)
{
    setenv("UMOCKDEV_DIR", testbed.c_str(), 1);
    setenv("LD_PRELOAD", preloadList(std::getenv("LD_PRELOAD")).c_str(), 1);
}

} // namespace gpioboard
