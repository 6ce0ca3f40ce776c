// withpreload COMMAND [ARG]...: runs COMMAND under umockdev's preload library,
// as Debian's umockdev-wrapper does, but with the preload after the entries
// LD_PRELOAD holds already, and, when withpreload is built with a sanitizer,
// after that sanitizer's runtime: COMMAND is a test built the same way.

#include "preloadorder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: withpreload COMMAND [ARG]...\n");
        return 2;
    }
    setenv("LD_PRELOAD", umockdevPreloadList(std::getenv("LD_PRELOAD"), true).c_str(), 1);
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "withpreload: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
