#ifndef PRELOADORDER_H
#define PRELOADORDER_H

// The one rule for LD_PRELOAD of a program that must see a umockdev testbed
// instead of this machine's /sys: the entries already there first, in their
// order, and umockdev's preload library last. A sanitizer runtime must be the
// first library of an instrumented process (ASan refuses to start otherwise);
// a caller that starts a program built as it was itself (a test starting the
// panel, the wrapper starting a test) asks for its own runtime to go first.

#include "preloadname.h"

#include <string>
#include <vector>

inline const char *umockdevPreloadLibrary()
{
    return UMOCKDEV_PRELOAD_LIBRARY;
}

// The list to set as LD_PRELOAD, from the one there is now (null or empty
// for none).
inline std::string umockdevPreloadList(const char *existing, bool ownSanitizerFirst = false)
{
    std::vector<std::string> entries;
    // The sanitizer runtime this process runs with, if any.
    if (void *asan = ownSanitizerFirst ? dlsym(RTLD_DEFAULT, "__asan_init") : nullptr) {
        Dl_info info;
        if (dladdr(asan, &info) && info.dli_fname && *info.dli_fname)
            entries.push_back(info.dli_fname);
    }
    // The dynamic linker separates entries by colons or blanks.
    const std::string list = existing ? existing : "";
    std::string::size_type start = 0;
    while (start <= list.size()) {
        std::string::size_type end = list.find_first_of(": ", start);
        if (end == std::string::npos)
            end = list.size();
        const std::string entry = list.substr(start, end - start);
        bool known = entry.empty() || entry.find(umockdevPreloadLibrary()) != std::string::npos;
        for (const std::string &e : entries)
            known = known || e == entry;
        if (!known)
            entries.push_back(entry);
        start = end + 1;
    }
    entries.push_back(umockdevPreloadLibrary());

    std::string result;
    for (const std::string &entry : entries)
        result += (result.empty() ? "" : ":") + entry;
    return result;
}

#endif // PRELOADORDER_H
