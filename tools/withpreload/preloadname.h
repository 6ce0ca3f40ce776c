/* umockdev's preload library, which sends a program's /sys to a testbed,
 * named in this one place (C and C++ alike: the bench's reader is C;
 * tests/CMakeLists.txt and script/lib/board.sh read the name from here). */
#ifndef PRELOADNAME_H
#define PRELOADNAME_H

#include <dlfcn.h>

#define UMOCKDEV_PRELOAD_LIBRARY "libumockdev-preload.so.0"

/* Whether this process runs with the preload loaded. Nothing links the
 * library, so it is there only through LD_PRELOAD; RTLD_NOLOAD looks
 * without loading it. */
static inline int umockdevPreloadLoaded(void)
{
    void *preload = dlopen(UMOCKDEV_PRELOAD_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (!preload)
        return 0;
    dlclose(preload);
    return 1;
}

#endif /* PRELOADNAME_H */
