#ifndef LINETRACE_H
#define LINETRACE_H

// What the panel's widgets tell a trace of their lines (the recording of
// --record, Recorder): the levels lamps read, the levels and directions
// buttons write. Without a trace installed nothing is told, and each report
// costs the widgets a test of a null pointer: no read, no write, no line on
// standard error.
class LineTrace
{
public:
    enum Kind { Lamp, Button };

    // The trace the widgets report to, or null.
    static LineTrace *current() { return s_current; }
    static void setCurrent(LineTrace *trace) { s_current = trace; }

    // A widget of that kind starts binding the line.
    virtual void bound(Kind kind, int line) = 0;
    // A lamp read its line, at a notification or at its binding: 0 or 1.
    virtual void lampRead(int line, int level) = 0;
    // A button (or its guard) wrote this level, and the line took it.
    virtual void buttonWrote(int line, int level) = 0;
    // A button's line is an output (its binding or its guard made it one)
    // or, as the guard found it, an input.
    virtual void buttonDirection(int line, bool output) = 0;

protected:
    virtual ~LineTrace() = default;

private:
    static inline LineTrace *s_current = nullptr;
};

#endif // LINETRACE_H
