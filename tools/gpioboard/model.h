// The kernel model's lines and answers, which the board serves over FUSE,
// under the names the board's code uses for them.
#pragma once

#include "board.h"

namespace gpioboard {

using kernelmodel::Attribute;
using kernelmodel::Board;
using kernelmodel::ChipKind;
using kernelmodel::DriveResult;
using kernelmodel::Edge;
using kernelmodel::SysfsInterface;
using kernelmodel::parseKernelLong;
using kernelmodel::parseKernelUnsigned;
using kernelmodel::sysfsEqual;

} // namespace gpioboard
