#ifndef SATURATION_H
#define SATURATION_H

#include <QtGlobal>

#include <climits>

// Volumes, flows and thresholds are signed 32-bit microlitres. A sum or a
// product formed in 64 bits comes back here: a value past the range stops at
// its limit instead of wrapping round to a level of the opposite sign.
inline int saturated(qint64 value)
{
    return int(qBound(qint64(INT_MIN), value, qint64(INT_MAX)));
}

#endif // SATURATION_H
