#ifndef LINECLAIM_H
#define LINECLAIM_H

// Which running panel drives a line. A panel's line stays exported after it
// ends, so the kernel's EBUSY on a second export says nothing about whether
// its panel still runs; a lock on the line's directory does, and goes away
// with the process however it ends. A button's binding takes the line for
// itself, a lamp's shares it: two panels may show the same lines, but a
// second panel never drives (nor resets) a line that another one binds.
class LineClaim
{
public:
    enum Kind {
        Shows,   // a lamp: shared with other lamps
        Drives   // a button: no other panel may bind the line
    };

    // Claims the line (already exported) for this process; false when
    // another running process holds it in a way that excludes this kind.
    // A line this process has claimed already stays its own. A line whose
    // directory cannot be opened or locked is not guarded: the binding goes
    // on as it always has.
    static bool claim(int number, Kind kind);
};

#endif // LINECLAIM_H
