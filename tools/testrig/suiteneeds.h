#ifndef TESTRIG_SUITENEEDS_H
#define TESTRIG_SUITENEEDS_H

// What a suite needs of this machine before any of its tests can run. A
// suite that cannot run here is skipped as a whole: it says why and exits
// with 4, which CTest (SKIP_RETURN_CODE) shows as skipped rather than as
// passed or failed, as the kernel's selftests do. A need that is there but
// broken is no skip: the suite runs and its tests fail.

#include <string>

namespace testrig {

enum SuiteNeed : unsigned {
    NeedsNothing = 0,
    NeedsBoard = 1,      // FUSE, for the emulated board: /dev/fuse, and fusermount3 when not root
    NeedsDisplay = 2,    // a virtual X display: Xvfb and xauth
    NeedsWeston = 4,     // a headless Wayland compositor: weston
};

// Why this machine lacks what `needs` names, one line; "" when it has it.
std::string missingNeeds(unsigned needs);
// Says "SKIP: <suite>: <why>" on standard error and exits with 4 when this
// machine lacks what `needs` names.
void skipSuiteUnless(const char *suite, unsigned needs);

} // namespace testrig

#endif // TESTRIG_SUITENEEDS_H
