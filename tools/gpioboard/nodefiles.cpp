/*
 * Maps a node's kind to what a program sees of the file: its type, permissions, size and times,
 * its text, and the result of writing to it. attributes() looks the inode up in the board's
 * present state on each call, so a file can vanish between two calls when its line is unexported.
 * Line values and the handling of writes to them belong to Board, whose answers are passed on
 * unchanged.
 */
#include "nodefiles.h"

#include "context.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace gpioboard {

namespace {

// The actions a uevent file takes (kobject_action_type()), each optionally
// followed by a UUID and variables, which the board does not check.
int storeUevent(std::string_view text)
{
    // With no space or newline, find_first_of() gives npos and substr() takes the whole text.
    // "change\n" yields change and is accepted without further effect; "Change" or an empty text
    // gets -EINVAL.
    const size_t end = text.find_first_of(" \n");
    const std::string_view action = text.substr(0, end);
    for (const char *name : {"add", "remove", "change", "move", "online", "offline", "bind", "unbind"}) {
        if (action == name)
            return 0;
    }
    return -EINVAL;
}

} // namespace

bool isDirectory(Kind kind)
{
    return kind == Kind::Root || kind == Kind::ChipDir || kind == Kind::LineDir
        || kind == Kind::ChipViewDir || kind == Kind::ChipLineDir;
}

bool exists(Kind kind)
{
    return kind != Kind::Missing && kind != Kind::Stale;
}

bool attributes(const Context &context, fuse_ino_t inode, struct stat *st)
{
    const Node node = nodeOf(context.board, inode);
    if (!exists(node.kind))
        return false;
    *st = {};
    st->st_ino = inode;
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_nlink = 1;
    // The size and link count set here suit an attribute file; directories and the link replace
    // what differs for them.
    st->st_size = off_t(attributeSize);
    st->st_mtim = context.started;
    switch (node.kind) {
    case Kind::Root:
    case Kind::ChipDir:
    case Kind::LineDir:
    case Kind::ChipViewDir:
    case Kind::ChipLineDir:
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        st->st_size = 0;
        break;
    case Kind::Export:
    case Kind::Unexport:
    case Kind::ChipExport:
    case Kind::ChipUnexport:
        st->st_mode = S_IFREG | 0200;
        break;
    case Kind::ChipBase:
    case Kind::ChipLabel:
    case Kind::ChipNgpio:
        st->st_mode = S_IFREG | 0444;
        break;
    case Kind::LineAttribute:
    case Kind::Uevent:
        st->st_mode = S_IFREG | 0644;
        break;
    case Kind::Subsystem:
        st->st_mode = S_IFLNK | 0777;
        // A symbolic link's size is the length of its target, which callers of readlink() may use
        // to size their buffer.
        st->st_size = off_t(std::strlen(subsystemTarget));
        break;
    case Kind::Missing:
    case Kind::Stale:
        // exists() has already turned these two away, so no mode is needed.
        break;
    }
    // These take the time Board keeps for their line; the other kinds keep the board's start time.
    if (node.kind == Kind::LineDir || node.kind == Kind::ChipLineDir || node.kind == Kind::LineAttribute)
        st->st_mtim = context.board.changed(node.line);
    st->st_atim = st->st_ctim = st->st_mtim;
    return true;
}

// The file's whole text, as the kernel's show() gives it.
std::string show(const Board &board, const Node &node)
{
    switch (node.kind) {
    case Kind::LineAttribute:
        return board.show(node.line, node.attribute);
    case Kind::ChipBase:
        return std::to_string(board.first()) + '\n';
    case Kind::ChipLabel:
        return board.label() + '\n';
    case Kind::ChipNgpio:
        return std::to_string(board.count()) + '\n';
    default:
        // uevent: a GPIO class device has no device number, driver or
        // type to tell.
        return std::string();
    }
}

// The kinds are listed without a default, so that a compiler can warn when a new Kind has no
// answer yet.
int answerWrite(Context &context, const Node &node, std::string_view text)
{
    switch (node.kind) {
    case Kind::Export:
        return context.board.exportLine(text);
    case Kind::Unexport:
        return context.board.unexportLine(text);
    case Kind::ChipExport:
        return context.board.exportOffset(text);
    case Kind::ChipUnexport:
        return context.board.unexportOffset(text);
    case Kind::LineAttribute:
        return context.board.store(node.line, node.attribute, text);
    case Kind::Uevent:
        return storeUevent(text);
    case Kind::Stale:
    case Kind::Missing:
        // The line was unexported while the file was open.
        return -ENODEV;
    case Kind::Root:
    case Kind::ChipDir:
    case Kind::LineDir:
    case Kind::ChipViewDir:
    case Kind::ChipLineDir:
        return -EISDIR;
    case Kind::ChipBase:
    case Kind::ChipLabel:
    case Kind::ChipNgpio:
    case Kind::Subsystem:
        return -EACCES;
    }
    // Reached only when kind holds a value that none of the cases above names.
    return -EIO;
}

} // namespace gpioboard
