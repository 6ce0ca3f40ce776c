/*
 * Starts a shell that does nothing in the changed environment and judges it by its exit status and
 * its standard error.
 */
#include "preloadcheck.h"

#include "process.h"

namespace testrig {

bool preloadLoads(const std::vector<std::string> &environment, std::string *why)
{
    Process probe;
    if (!probe.start({ "/bin/sh", "-c", ":" }, environment)) {
        *why = probe.error();
        return false;
    }
    if (!probe.wait(20000))
        probe.end(1000);
    const std::string said = probe.errors();
    // A probe killed by a signal has exit code -1, so it fails even when silent.
    if (probe.exitCode() == 0 && said.empty())
        return true;
    *why = said.empty() ? "the probe ended with status " + std::to_string(probe.exitCode())
                        : said.substr(0, said.find('\n'));
    return false;
}

} // namespace testrig
