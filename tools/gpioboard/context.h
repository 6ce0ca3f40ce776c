// Everything a running board holds, reached from each FUSE request through
// the session's private data.
#pragma once

#include "model.h"
#include "journal.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <utility>

struct fuse_pollhandle;
struct fuse_session;

namespace gpioboard {

// One open file: what poll() compares against and whom it wakes.
struct OpenFile
{
    std::uint64_t inode = 0;
    unsigned eventsSeen = 0;
    fuse_pollhandle *poll = nullptr;
};

struct Context
{
    Context(int base, int count, std::string label, SysfsInterface sysfs, ChipKind kind)
        : board(base, count, std::move(label), sysfs, kind)
    {
    }

    Board board;
    Journal journal;
    fuse_session *session = nullptr;
    timespec started {};

    std::map<std::uint64_t, OpenFile> openFiles;
    std::uint64_t nextHandle = 1;
};

} // namespace gpioboard
