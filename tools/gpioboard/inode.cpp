/*
 * Packs a file's identity into its inode number and unpacks it again, so no table of live files is
 * kept here. A lookup passes a directory node and a name through entryIn to get a number; later
 * requests hand that number to nodeOf, which decodes it against the board's present state. Fixed
 * small numbers cover the root, the control files and the chip's entries, while a line's files are
 * computed from serial, offset and entry. Both directions must agree on the shifts and on the
 * order of the entry tables, since a table position is part of the number.
 */
#include "inode.h"

#include <cstdint>

namespace gpioboard {

namespace {

// The entry takes bits 0 to 3 and the offset bits 4 to 19, leaving the serial everything above.
// Serial 3, offset 5, entry 6 gives 3145728 + 80 + 6 = 3145814.
const int lineShift = 4;
const int serialShift = 20;

// The three fields of a line's inode; a serial of 0 is no line's.
struct LineFields
{
    std::uint64_t serial = 0;
    int offset = 0;
    size_t entry = 0;
};

// Splits the number without consulting the board, so offset and entry may be out of range and
// callers check them before indexing a table. The fixed inodes all lie below 1 << 20 and so come
// out with serial 0.
LineFields lineFields(fuse_ino_t inode)
{
    LineFields fields;
    fields.serial = inode >> serialShift;
    fields.offset = int((inode >> lineShift) & ((1u << (serialShift - lineShift)) - 1));
    fields.entry = inode & ((1u << lineShift) - 1);
    return fields;
}

bool isChipFile(fuse_ino_t inode)
{
    return inode > chipInode && inode <= chipInode + chipEntryCount;
}

// Valid only after isChipFile() has accepted the inode; for a smaller number the unsigned
// subtraction would wrap far past the table.
const Entry &chipEntryOf(fuse_ino_t inode)
{
    return chipEntries[inode - chipInode - 1];
}

bool isChipViewFile(fuse_ino_t inode)
{
    return inode > chipViewInode && inode <= chipViewInode + chipViewEntryCount;
}

const Entry &chipViewEntryOf(fuse_ino_t inode)
{
    return chipViewEntries[inode - chipViewInode - 1];
}

// "gpio" and a number in decimal with at most DIGITS digits, written as
// the kernel writes it (no sign, no leading zero): how both views name a
// line's directory.
bool parseGpioName(std::string_view name, size_t digits, long *value)
{
    // The length limit comes before the arithmetic, so it bounds how large the number can grow.
    if (name.size() < 5 || name.size() > 4 + digits || name.substr(0, 4) != "gpio")
        return false;
    *value = 0;
    for (char c : name.substr(4)) {
        if (c < '0' || c > '9')
            return false;
        *value = *value * 10 + (c - '0');
    }
    // Converting back rejects leading zeros: "gpio007" parses to 7, and "7" differs from "007".
    // Otherwise one directory would answer to several names.
    return std::to_string(*value) == name.substr(4);
}

// "gpioY" in chipX: the offset in decimal, as the kernel names it.
bool parseChipLineName(const Board &board, std::string_view name, int *line)
{
    long value = 0;
    if (!parseGpioName(name, 5, &value) || value >= board.count()
        || !board.isExported(board.first() + value))
        return false;
    *line = board.first() + int(value);
    return true;
}

// Matches "gpioN" exactly as the kernel names an exported line.
bool parseLineName(const Board &board, std::string_view name, int *line)
{
    long value = 0;
    if (!parseGpioName(name, 10, &value) || !board.isExported(value))
        return false;
    *line = int(value);
    return true;
}

} // namespace

fuse_ino_t lineInode(const Board &board, int line, size_t entry)
{
    // The line must belong to the board: a negative offset, or one of 65536 or more, would spill
    // into the serial bits. The serial is the one the board reports now, so an inode built before
    // a later export does not match.
    return (fuse_ino_t(board.serial(line)) << serialShift)
        | (fuse_ino_t(line - board.first()) << lineShift) | fuse_ino_t(entry);
}

fuse_ino_t chipFileInode(size_t entry)
{
    return chipInode + 1 + entry;
}

fuse_ino_t chipViewFileInode(size_t entry)
{
    return chipViewInode + 1 + entry;
}

fuse_ino_t chipLineInode(const Board &board, int line, size_t entry)
{
    // Shifts the entry past the legacy files: entry 2, the value file, becomes 7 + 2 = 9.
    return lineInode(board, line, chipLineDirEntry + entry);
}

std::string lineName(int line)
{
    return "gpio" + std::to_string(line);
}

std::string chipName(const Board &board)
{
    return "gpiochip" + std::to_string(board.first());
}

std::string chipViewName(const Board &board)
{
    return "chip" + std::to_string(board.chipId());
}

std::string chipLineName(const Board &board, int line)
{
    return chipViewName(board) + "/gpio" + std::to_string(line - board.first());
}

namespace {

// Fixed numbers and chip files are matched first, because as line inodes they would decode to
// serial 0 and count as missing.
Node legacyOrChipNode(const Board &board, fuse_ino_t inode)
{
    Node node;
    switch (inode) {
    case rootInode:
        node.kind = Kind::Root;
        return node;
    case exportInode:
        node.kind = Kind::Export;
        return node;
    case unexportInode:
        node.kind = Kind::Unexport;
        return node;
    case chipInode:
        node.kind = Kind::ChipDir;
        return node;
    case chipViewInode:
        node.kind = Kind::ChipViewDir;
        node.chipView = true;
        return node;
    default:
        break;
    }
    if (isChipFile(inode)) {
        node.kind = chipEntryOf(inode).kind;
        return node;
    }
    if (isChipViewFile(inode)) {
        node.kind = chipViewEntryOf(inode).kind;
        node.chipView = true;
        return node;
    }
    // Entries 10 to 15 fit in the four bits but name no file; refusing them here keeps the table
    // lookups below in bounds.
    const LineFields fields = lineFields(inode);
    if (fields.serial == 0 || fields.offset >= board.count()
        || fields.entry > chipLineDirEntry + chipLineEntryCount)
        return node;
    // Line and view are filled in before the stale check, because nodeOf() still needs the view
    // and journalName() the line of a stale node.
    node.line = board.first() + fields.offset;
    node.chipView = fields.entry >= chipLineDirEntry;
    // Being exported is not enough: after an unexport and a new export the line is there again,
    // but the old inode carries the earlier serial.
    if (!board.isExported(node.line) || board.serial(node.line) != fields.serial) {
        node.kind = Kind::Stale;
        return node;
    }
    if (fields.entry == 0) {
        node.kind = Kind::LineDir;
    } else if (fields.entry == chipLineDirEntry) {
        node.kind = Kind::ChipLineDir;
    } else if (node.chipView) {
        // Entry 9 gives index 9 - 7 - 1 = 1, the value file of chipX/gpioY.
        node.kind = chipLineEntries[fields.entry - chipLineDirEntry - 1].kind;
        node.attribute = chipLineEntries[fields.entry - chipLineDirEntry - 1].attribute;
    } else {
        node.kind = lineEntries[fields.entry - 1].kind;
        node.attribute = lineEntries[fields.entry - 1].attribute;
    }
    return node;
}

} // namespace

Node nodeOf(const Board &board, fuse_ino_t inode)
{
    // The root passes the filter below because both interfaces share it. A stale node does not: if
    // its interface is left out, it turns into a missing one.
    Node node = legacyOrChipNode(board, inode);
    // The interface the board leaves out has no files at all.
    if (node.kind != Kind::Root && node.kind != Kind::Missing
        && (node.chipView ? !board.hasChipView() : !board.hasLegacy()))
        return Node();
    return node;
}

// Tells what kind of line file an inode was made for, from the number alone, so it still answers
// once the line is unexported and nodeOf() says only Stale. Fixed inodes have serial 0 and yield
// Missing.
Kind formerKind(fuse_ino_t inode)
{
    const LineFields fields = lineFields(inode);
    if (fields.serial == 0 || fields.entry > chipLineDirEntry + chipLineEntryCount)
        return Kind::Missing;
    if (fields.entry == 0)
        return Kind::LineDir;
    if (fields.entry == chipLineDirEntry)
        return Kind::ChipLineDir;
    if (fields.entry > chipLineDirEntry)
        return chipLineEntries[fields.entry - chipLineDirEntry - 1].kind;
    return lineEntries[fields.entry - 1].kind;
}

fuse_ino_t entryIn(const Board &board, const Node &dir, std::string_view name)
{
    switch (dir.kind) {
    case Kind::Root: {
        // Tested before the legacy check, as the chip's own directory must be found even on a
        // board without the legacy interface.
        if (board.hasChipView() && name == chipViewName(board))
            return chipViewInode;
        if (!board.hasLegacy())
            return 0;
        if (name == "export")
            return exportInode;
        if (name == "unexport")
            return unexportInode;
        if (name == chipName(board))
            return chipInode;
        int line = 0;
        return parseLineName(board, name, &line) ? lineInode(board, line, 0) : 0;
    }
    case Kind::ChipDir:
        for (size_t i = 0; i < chipEntryCount; ++i) {
            if (name == chipEntries[i].name)
                return chipFileInode(i);
        }
        return 0;
    case Kind::ChipViewDir: {
        for (size_t i = 0; i < chipViewEntryCount; ++i) {
            if (name == chipViewEntries[i].name)
                return chipViewFileInode(i);
        }
        int line = 0;
        return parseChipLineName(board, name, &line) ? chipLineInode(board, line, 0) : 0;
    }
    case Kind::LineDir: {
        const size_t entry = lineEntryNumber(name);
        // Zero has to be caught here, since as an entry number it would produce the inode of the
        // line's directory itself.
        return entry == 0 ? 0 : lineInode(board, dir.line, entry);
    }
    case Kind::ChipLineDir:
        for (size_t i = 0; i < chipLineEntryCount; ++i) {
            if (name == chipLineEntries[i].name)
                return chipLineInode(board, dir.line, i + 1);
        }
        return 0;
    default:
        return 0;
    }
}

std::string journalName(const Board &board, const Node &node, fuse_ino_t inode)
{
    switch (node.kind) {
    case Kind::Export:
        return "export";
    case Kind::Unexport:
        return "unexport";
    default:
        break;
    }
    if (isChipFile(inode))
        return chipName(board) + '/' + chipEntryOf(inode).name;
    if (isChipViewFile(inode))
        return chipViewName(board) + '/' + chipViewEntryOf(inode).name;
    // The file is named from the inode's entry rather than the node's kind, so a write to a stale
    // file is still recorded under its own name, such as gpio5/value.
    const LineFields fields = lineFields(inode);
    // Directories, which cannot be opened for writing.
    if (fields.serial == 0)
        return ".";
    if (fields.entry >= chipLineDirEntry) {
        std::string name = chipLineName(board, node.line);
        if (fields.entry > chipLineDirEntry && fields.entry <= chipLineDirEntry + chipLineEntryCount)
            name += std::string("/") + chipLineEntries[fields.entry - chipLineDirEntry - 1].name;
        return name;
    }
    std::string name = lineName(node.line);
    if (fields.entry > 0 && fields.entry <= lineEntryCount)
        name += std::string("/") + lineEntries[fields.entry - 1].name;
    return name;
}

} // namespace gpioboard
