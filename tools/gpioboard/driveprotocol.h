// How the outside world drives an input (gpioboard drive) and the board
// answers: a getxattr() of driveAttribute plus "0" or "1" on the line's
// value file, answered with driveEdge when the change raised the line's
// interrupt, else driveLevel. Reading an attribute raises no inotify event,
// so nothing but a real edge is seen by watchers. Both sides, drive.cpp and
// the filesystem, take the words from here.
#pragma once

#include <cstddef>

namespace gpioboard {

constexpr char driveAttribute[] = "user.gpioboard.drive.";
constexpr char driveEdge[] = "edge";
constexpr char driveLevel[] = "level";
// The longest answer, without a terminating NUL.
constexpr size_t driveAnswerSize = (sizeof driveEdge > sizeof driveLevel ? sizeof driveEdge : sizeof driveLevel) - 1;

} // namespace gpioboard
