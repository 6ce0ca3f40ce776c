#ifndef LINECLAIM_H
#define LINECLAIM_H

// Which running panel drives a line. A panel's line stays exported after it
// ends, so the kernel's EBUSY on a second export says nothing about whether
// its panel still runs; a lock on the line's directory does, and goes away
// with the process however it ends. Only the buttons claim their lines: a
// second panel's button never drives (nor resets) a line that another
// one's button drives, while lamps, which show a line, bind it as always,
// beside a button of any program (the water-tank example's level switch
// drives a line the panel's lamp shows).
class LineClaim
{
public:
    // Claims the line (already exported) for this process's button; false
    // when a button of another running process drives it. A line this
    // process has claimed already stays its own. A line whose directory
    // cannot be opened or locked is not guarded: the binding goes on as it
    // always has.
    static bool drive(int number);
};

#endif // LINECLAIM_H
