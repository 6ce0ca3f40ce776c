// What each of the board's files is, whatever FUSE asks of it: its stat,
// its text, and the answer to a write, as sysfs gives them.
#pragma once

#include "inode.h"

#include <cstddef>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace gpioboard {

struct Context;

// sysfs reports every attribute as one page long, and hands store() no more
// than a page of a longer write.
const size_t attributeSize = 4096;
// Where subsystem leads, relative to the directory holding the link: back
// to /sys/class/gpio.
const char *const subsystemTarget = "../../../class/gpio";

bool isDirectory(Kind kind);
bool exists(Kind kind);

// False for an inode that stands for no file now.
bool attributes(const Context &context, fuse_ino_t inode, struct stat *st);

// The file's whole text, as the kernel's show() gives it.
std::string show(const Board &board, const Node &node);

// 0 or a negative errno, as the kernel's store() returns.
int answerWrite(Context &context, const Node &node, std::string_view text);

} // namespace gpioboard
