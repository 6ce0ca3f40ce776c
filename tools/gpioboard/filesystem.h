// The board's files, as FUSE's low-level operations: /sys/class/gpio with
// export, unexport, the chip's gpiochipN and one gpioN per exported line.
// Every answer, refusals included, is returned by the write() itself, as
// sysfs does.
#pragma once

#define FUSE_USE_VERSION 31

#include <fuse_lowlevel.h>

namespace gpioboard {

struct Context;

fuse_lowlevel_ops filesystemOperations();

} // namespace gpioboard
