#ifndef TESTRIG_PRELOADCHECK_H
#define TESTRIG_PRELOADCHECK_H

#include <string>
#include <vector>

namespace testrig {

// Whether umockdev's preload loads with those changes to the environment
// (its LD_PRELOAD list, UMOCKDEV_DIR): the dynamic linker only warns when
// it cannot preload a library, and a program would then reach this
// machine's own /sys. Tried on /bin/sh in a child, never in this process,
// where its redirections would apply; a word on standard error fails it.
bool preloadLoads(const std::vector<std::string> &environment, std::string *why);

} // namespace testrig

#endif // TESTRIG_PRELOADCHECK_H
