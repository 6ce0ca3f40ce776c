/*
 * Checks by opening /dev/fuse and searching PATH whether this machine can run a suite.
 * missingNeeds() joins the reasons into one line, and skipSuiteUnless() ends the process if that
 * line is not empty.
 */
#include "suiteneeds.h"

#include "process.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace testrig {

namespace {

bool onPath(const std::string &program)
{
    return !findProgram(program).empty();
}

void add(std::string *why, const std::string &what)
{
    *why += (why->empty() ? "" : "; ") + what;
}

} // namespace

std::string missingNeeds(unsigned needs)
{
    std::string why;
    if (needs & NeedsBoard) {
        const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0)
            add(&why, "no FUSE here (/dev/fuse cannot be opened), for the emulated board");
        else
            close(fuse);
        // Asked only when /dev/fuse opened, so that a machine without FUSE gives one reason; root
        // needs no such helper to mount.
        if (fuse >= 0 && geteuid() != 0 && !onPath("fusermount3"))
            add(&why, "fusermount3 is missing (Debian package fuse3), for the emulated board");
    }
    if (needs & NeedsDisplay) {
        // Each entry is program:package, since the names can differ in case: "Xvfb:xvfb" looks for
        // Xvfb and names xvfb in the message.
        for (const char *program : { "Xvfb:xvfb", "xauth:xauth" }) {
            const std::string entry = program;
            const std::string name = entry.substr(0, entry.find(':'));
            if (!onPath(name))
                add(&why, name + " is missing (Debian package " + entry.substr(entry.find(':') + 1)
                              + "), for a virtual display");
        }
    }
    if ((needs & NeedsWeston) && !onPath("weston"))
        add(&why, "weston is missing (Debian packages weston and xwayland)");
    return why;
}

void skipSuiteUnless(const char *suite, unsigned needs)
{
    const std::string why = missingNeeds(needs);
    if (why.empty())
        return;
    std::fprintf(stderr, "SKIP: %s: %s\n", suite, why.c_str());
    // std::exit() ends the whole process, so this must be called before any test runs.
    std::exit(4);
}

} // namespace testrig
