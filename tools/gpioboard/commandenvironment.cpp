#include "commandenvironment.h"

#include <cstdlib>
#include <string_view>

namespace gpioboard {

const char *const preloadLibrary = "libumockdev-preload.so.0";

std::string preloadList(const char *existing)
{
    const std::string_view entries = existing ? existing : "";
    bool present = false;
    // The dynamic linker separates entries by colons or spaces.
    size_t start = 0;
    while (start <= entries.size()) {
        size_t end = entries.find_first_of(": ", start);
        if (end == std::string_view::npos)
            end = entries.size();
        const std::string_view entry = entries.substr(start, end - start);
        const size_t slash = entry.rfind('/');
        if (entry.substr(slash == std::string_view::npos ? 0 : slash + 1) == preloadLibrary)
            present = true;
        start = end + 1;
    }
    if (present)
        return std::string(entries);
    if (entries.find_first_not_of(": ") == std::string_view::npos)
        return preloadLibrary;
    return std::string(entries) + ':' + preloadLibrary;
}

void setCommandEnvironment(const std::string &testbed)
{
    setenv("UMOCKDEV_DIR", testbed.c_str(), 1);
    setenv("GPIOBOARD_TESTBED", testbed.c_str(), 1);
    setenv("LD_PRELOAD", preloadList(std::getenv("LD_PRELOAD")).c_str(), 1);
}

} // namespace gpioboard
