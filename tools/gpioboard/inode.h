// The board's inode scheme: the one place that says which number stands for
// which file of /sys/class/gpio, and which file a number stands for.
//
// A line's files carry the serial of its export, so that each export makes
// new files: (serial << 20) | (offset of the line << 4) | entry, the entry
// numbering the legacy gpioN's files and then chipX/gpioY's. The kernel
// then finds the old files gone at the next lookup and drops them without a
// word, as sysfs does: a watch on them learns nothing more.
#pragma once

#define FUSE_USE_VERSION 31

#include "model.h"

#include <fuse_lowlevel.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace gpioboard {

const fuse_ino_t rootInode = FUSE_ROOT_ID;
const fuse_ino_t exportInode = 2;
const fuse_ino_t unexportInode = 3;
const fuse_ino_t chipInode = 4;
// chipX, the per-chip interface's entry, and its files after it.
const fuse_ino_t chipViewInode = 16;

enum class Kind {
    Missing,
    Stale, // a file of a line since unexported
    Root,
    Export,
    Unexport,
    ChipDir,
    ChipBase,
    ChipLabel,
    ChipNgpio,
    ChipViewDir,
    ChipExport,
    ChipUnexport,
    LineDir,
    ChipLineDir, // chipX/gpioY
    LineAttribute,
    Subsystem,
    Uevent,
};

struct Entry
{
    const char *name;
    Kind kind;
    Attribute attribute;
};

// As the kernel lists them; device and power are not emulated.
constexpr Entry chipEntries[] = {
    {"base", Kind::ChipBase, Attribute::Value},
    {"label", Kind::ChipLabel, Attribute::Value},
    {"ngpio", Kind::ChipNgpio, Attribute::Value},
    {"subsystem", Kind::Subsystem, Attribute::Value},
    {"uevent", Kind::Uevent, Attribute::Value},
};
constexpr Entry lineEntries[] = {
    {"active_low", Kind::LineAttribute, Attribute::ActiveLow},
    {"direction", Kind::LineAttribute, Attribute::Direction},
    {"edge", Kind::LineAttribute, Attribute::Edge},
    {"subsystem", Kind::Subsystem, Attribute::Value},
    {"uevent", Kind::Uevent, Attribute::Value},
    {"value", Kind::LineAttribute, Attribute::Value},
};
// chipX: no base (a line is an offset there); device and power are not
// emulated.
constexpr Entry chipViewEntries[] = {
    {"export", Kind::ChipExport, Attribute::Value},
    {"label", Kind::ChipLabel, Attribute::Value},
    {"ngpio", Kind::ChipNgpio, Attribute::Value},
    {"subsystem", Kind::Subsystem, Attribute::Value},
    {"uevent", Kind::Uevent, Attribute::Value},
    {"unexport", Kind::ChipUnexport, Attribute::Value},
};
// chipX/gpioY: the two attributes the kernel gives it, nothing more.
constexpr Entry chipLineEntries[] = {
    {"direction", Kind::LineAttribute, Attribute::Direction},
    {"value", Kind::LineAttribute, Attribute::Value},
};
constexpr size_t chipEntryCount = sizeof chipEntries / sizeof chipEntries[0];
constexpr size_t lineEntryCount = sizeof lineEntries / sizeof lineEntries[0];
constexpr size_t chipViewEntryCount = sizeof chipViewEntries / sizeof chipViewEntries[0];
constexpr size_t chipLineEntryCount = sizeof chipLineEntries / sizeof chipLineEntries[0];
// The entry of chipX/gpioY itself; its files follow it.
constexpr size_t chipLineDirEntry = lineEntryCount + 1;
static_assert(chipLineDirEntry + chipLineEntryCount < 16, "a line's entries fit in four bits");
static_assert(chipViewInode > chipInode + chipEntryCount, "chipX's inodes follow gpiochipN's");

// The entry number of a line's file, as its inode carries it (0 is the
// line's directory), or 0 for a name the line does not have.
constexpr size_t lineEntryNumber(std::string_view name)
{
    for (size_t i = 0; i < lineEntryCount; ++i) {
        if (name == lineEntries[i].name)
            return i + 1;
    }
    return 0;
}

// The file whose readers poll() and watch for the line's interrupt.
constexpr size_t valueEntry = lineEntryNumber("value");
static_assert(valueEntry != 0, "a line has a value file");

struct Node
{
    Kind kind = Kind::Missing;
    int line = 0;
    Attribute attribute = Attribute::Value;
    // A file of chipX/gpioY rather than of gpioN: the same line, files of
    // their own, which a watch on the other view's never hears of.
    bool chipView = false;
};

fuse_ino_t lineInode(const Board &board, int line, size_t entry);
fuse_ino_t chipFileInode(size_t entry);
fuse_ino_t chipViewFileInode(size_t entry);
// chipX/gpioY (entry 0) and its files (1, 2, ...).
fuse_ino_t chipLineInode(const Board &board, int line, size_t entry);

std::string lineName(int line);
std::string chipName(const Board &board);
// chipX, and chipX/gpioY with Y the line's offset.
std::string chipViewName(const Board &board);
std::string chipLineName(const Board &board, int line);

// What the inode stands for on the board as it is now.
Node nodeOf(const Board &board, fuse_ino_t inode);

// What a Stale inode stood for while its line was exported (LineDir,
// LineAttribute, Subsystem or Uevent): a descriptor open on it still has
// its attributes, as one on a removed sysfs file has.
Kind formerKind(fuse_ino_t inode);

// The inode of NAME in the directory DIR, or 0.
fuse_ino_t entryIn(const Board &board, const Node &dir, std::string_view name);

// Relative to /sys/class/gpio, as the journal names files.
std::string journalName(const Board &board, const Node &node, fuse_ino_t inode);

} // namespace gpioboard
