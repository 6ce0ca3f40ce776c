#include "filesystem.h"

#include "context.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gpioboard {

namespace {

// sysfs reports every attribute as one page long, and hands store() no more
// than a page of a longer write.
const size_t attributeSize = 4096;
// How the outside world drives an input (gpioboard drive): a getxattr() of
// this name plus "0" or "1" on the line's value file. Reading an attribute
// raises no inotify event, so nothing but a real edge is seen by watchers.
const char *const driveAttribute = "user.gpioboard.drive.";
// Where subsystem leads, relative to the directory holding the link: back
// to /sys/class/gpio.
const char *const subsystemTarget = "../../../class/gpio";

// Inodes. A line's files carry the serial of its export, so that each
// export makes new files: (serial << 20) | (offset of the line << 4) | entry.
// The kernel then finds the old files gone at the next lookup and drops
// them without a word, as sysfs does: a watch on them learns nothing more.
const fuse_ino_t rootInode = FUSE_ROOT_ID;
const fuse_ino_t exportInode = 2;
const fuse_ino_t unexportInode = 3;
const fuse_ino_t chipInode = 4;
const int lineShift = 4;
const int serialShift = 20;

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
    LineDir,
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
const Entry chipEntries[] = {
    {"base", Kind::ChipBase, Attribute::Value},
    {"label", Kind::ChipLabel, Attribute::Value},
    {"ngpio", Kind::ChipNgpio, Attribute::Value},
    {"subsystem", Kind::Subsystem, Attribute::Value},
    {"uevent", Kind::Uevent, Attribute::Value},
};
const Entry lineEntries[] = {
    {"active_low", Kind::LineAttribute, Attribute::ActiveLow},
    {"direction", Kind::LineAttribute, Attribute::Direction},
    {"edge", Kind::LineAttribute, Attribute::Edge},
    {"subsystem", Kind::Subsystem, Attribute::Value},
    {"uevent", Kind::Uevent, Attribute::Value},
    {"value", Kind::LineAttribute, Attribute::Value},
};
const size_t chipEntryCount = sizeof chipEntries / sizeof chipEntries[0];
const size_t lineEntryCount = sizeof lineEntries / sizeof lineEntries[0];

struct Node
{
    Kind kind = Kind::Missing;
    int line = 0;
    Attribute attribute = Attribute::Value;
};

Context &contextOf(fuse_req_t req)
{
    return *static_cast<Context *>(fuse_req_userdata(req));
}

fuse_ino_t lineInode(const Board &board, int line, size_t entry)
{
    return (fuse_ino_t(board.serial(line)) << serialShift)
        | (fuse_ino_t(line - board.first()) << lineShift) | fuse_ino_t(entry);
}

fuse_ino_t chipFileInode(size_t entry)
{
    return chipInode + 1 + entry;
}

std::string lineName(int line)
{
    return "gpio" + std::to_string(line);
}

std::string chipName(const Board &board)
{
    return "gpiochip" + std::to_string(board.first());
}

Node nodeOf(const Board &board, fuse_ino_t inode)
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
    default:
        break;
    }
    if (inode > chipInode && inode <= chipInode + chipEntryCount) {
        node.kind = chipEntries[inode - chipInode - 1].kind;
        return node;
    }
    const std::uint64_t serial = inode >> serialShift;
    const int offset = int((inode >> lineShift) & ((1u << (serialShift - lineShift)) - 1));
    const size_t entry = inode & ((1u << lineShift) - 1);
    if (serial == 0 || offset >= board.count() || entry > lineEntryCount)
        return node;
    node.line = board.first() + offset;
    if (!board.isExported(node.line) || board.serial(node.line) != serial) {
        node.kind = Kind::Stale;
        return node;
    }
    if (entry == 0) {
        node.kind = Kind::LineDir;
    } else {
        node.kind = lineEntries[entry - 1].kind;
        node.attribute = lineEntries[entry - 1].attribute;
    }
    return node;
}

// Matches "gpioN" exactly as the kernel names an exported line.
bool parseLineName(const Board &board, std::string_view name, int *line)
{
    if (name.size() < 5 || name.size() > 14 || name.substr(0, 4) != "gpio")
        return false;
    long value = 0;
    for (char c : name.substr(4)) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (std::to_string(value) != name.substr(4) || !board.isExported(value))
        return false;
    *line = int(value);
    return true;
}

// The inode of NAME in the directory DIR, or 0.
fuse_ino_t child(const Board &board, const Node &dir, std::string_view name)
{
    switch (dir.kind) {
    case Kind::Root: {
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
    case Kind::LineDir:
        for (size_t i = 0; i < lineEntryCount; ++i) {
            if (name == lineEntries[i].name)
                return lineInode(board, dir.line, i + 1);
        }
        return 0;
    default:
        return 0;
    }
}

bool isDirectory(Kind kind)
{
    return kind == Kind::Root || kind == Kind::ChipDir || kind == Kind::LineDir;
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
    st->st_size = off_t(attributeSize);
    st->st_mtim = context.started;
    switch (node.kind) {
    case Kind::Root:
    case Kind::ChipDir:
    case Kind::LineDir:
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        st->st_size = 0;
        break;
    case Kind::Export:
    case Kind::Unexport:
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
        st->st_size = off_t(std::strlen(subsystemTarget));
        break;
    case Kind::Missing:
    case Kind::Stale:
        break;
    }
    if (node.kind == Kind::LineDir || node.kind == Kind::LineAttribute)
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

// The actions a uevent file takes (kobject_action_type()), each optionally
// followed by a UUID and variables, which the board does not check.
int storeUevent(std::string_view text)
{
    const size_t end = text.find_first_of(" \n");
    const std::string_view action = text.substr(0, end);
    for (const char *name : {"add", "remove", "change", "move", "online", "offline", "bind", "unbind"}) {
        if (action == name)
            return 0;
    }
    return -EINVAL;
}

// Relative to /sys/class/gpio, as the journal names files.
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
    if (inode > chipInode && inode <= chipInode + chipEntryCount)
        return chipName(board) + '/' + chipEntries[inode - chipInode - 1].name;
    // Directories, which cannot be opened for writing.
    if ((inode >> serialShift) == 0)
        return ".";
    std::string name = lineName(node.line);
    const size_t entry = inode & ((1u << lineShift) - 1);
    if (entry > 0 && entry <= lineEntryCount)
        name += std::string("/") + lineEntries[entry - 1].name;
    return name;
}

void wakePollers(Context &context, int line)
{
    const fuse_ino_t value = lineInode(context.board, line, lineEntryCount);
    for (auto &entry : context.openFiles) {
        OpenFile &file = entry.second;
        if (file.inode == value && file.poll) {
            fuse_lowlevel_notify_poll(file.poll);
            fuse_pollhandle_destroy(file.poll);
            file.poll = nullptr;
        }
    }
}

void replyEntry(fuse_req_t req, const Context &context, fuse_ino_t inode)
{
    fuse_entry_param entry {};
    if (!attributes(context, inode, &entry.attr)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    // Nothing may be cached: lines appear and vanish with export, and an
    // input's value changes without anyone writing it.
    entry.ino = inode;
    entry.generation = 1;
    entry.attr_timeout = 0;
    entry.entry_timeout = 0;
    fuse_reply_entry(req, &entry);
}

// ---- operations --------------------------------------------------------------

void fsLookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    const Context &context = contextOf(req);
    const Node dir = nodeOf(context.board, parent);
    if (!exists(dir.kind)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (!isDirectory(dir.kind)) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    const fuse_ino_t inode = child(context.board, dir, name);
    if (inode == 0) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    replyEntry(req, context, inode);
}

void fsGetattr(fuse_req_t req, fuse_ino_t inode, fuse_file_info *)
{
    struct stat st;
    if (!attributes(contextOf(req), inode, &st)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_reply_attr(req, &st, 0);
}

// sysfs attributes cannot be truncated and do not mind being asked to, so
// std::ofstream and the shell's '>' (both open with O_TRUNC) work, and so
// does truncate(2), through which gpioboard drive raises a watcher's
// IN_MODIFY; mode, owner and times are accepted and not kept.
void fsSetattr(fuse_req_t req, fuse_ino_t inode, struct stat *, int, fuse_file_info *)
{
    fsGetattr(req, inode, nullptr);
}

void fsReadlink(fuse_req_t req, fuse_ino_t inode)
{
    const Node node = nodeOf(contextOf(req).board, inode);
    if (node.kind == Kind::Subsystem)
        fuse_reply_readlink(req, subsystemTarget);
    else
        fuse_reply_err(req, exists(node.kind) ? EINVAL : ENOENT);
}

void fsOpen(fuse_req_t req, fuse_ino_t inode, fuse_file_info *fi)
{
    Context &context = contextOf(req);
    const Node node = nodeOf(context.board, inode);
    const int access = fi->flags & O_ACCMODE;
    int error = 0;
    switch (node.kind) {
    case Kind::Missing:
    case Kind::Stale:
        error = ENOENT;
        break;
    case Kind::Root:
    case Kind::ChipDir:
    case Kind::LineDir:
        error = EISDIR;
        break;
    case Kind::Export:
    case Kind::Unexport:
        // Write-only attributes refuse to be opened for reading, and
        // read-only ones for writing, even by root.
        if (access != O_WRONLY)
            error = EACCES;
        break;
    case Kind::ChipBase:
    case Kind::ChipLabel:
    case Kind::ChipNgpio:
        if (access != O_RDONLY)
            error = EACCES;
        break;
    case Kind::Subsystem:
        error = ELOOP;
        break;
    case Kind::LineAttribute:
    case Kind::Uevent:
        break;
    }
    if (error) {
        fuse_reply_err(req, error);
        return;
    }
    OpenFile file;
    file.inode = inode;
    if (node.kind == Kind::LineAttribute)
        file.eventsSeen = context.board.events(node.line);
    fi->fh = context.nextHandle++;
    fi->direct_io = 1;
    fi->keep_cache = 0;
    context.openFiles[fi->fh] = file;
    if (fuse_reply_open(req, fi) != 0)
        context.openFiles.erase(fi->fh);
}

void fsRead(fuse_req_t req, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info *fi)
{
    Context &context = contextOf(req);
    const Node node = nodeOf(context.board, inode);
    if (!exists(node.kind)) {
        fuse_reply_err(req, ENODEV);
        return;
    }
    if (node.kind == Kind::Export || node.kind == Kind::Unexport) {
        fuse_reply_err(req, EIO);
        return;
    }
    const auto open = context.openFiles.find(fi->fh);
    if (open != context.openFiles.end() && node.kind == Kind::LineAttribute)
        open->second.eventsSeen = context.board.events(node.line);
    const std::string text = show(context.board, node);
    if (offset < 0 || size_t(offset) >= text.size()) {
        fuse_reply_buf(req, nullptr, 0);
        return;
    }
    fuse_reply_buf(req, text.data() + offset, std::min(size, text.size() - size_t(offset)));
}

int answerWrite(Context &context, const Node &node, std::string_view text)
{
    switch (node.kind) {
    case Kind::Export:
        return context.board.exportLine(text);
    case Kind::Unexport:
        return context.board.unexportLine(text);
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
        return -EISDIR;
    case Kind::ChipBase:
    case Kind::ChipLabel:
    case Kind::ChipNgpio:
    case Kind::Subsystem:
        return -EACCES;
    }
    return -EIO;
}

// Every write is one complete store() of at most a page, and sysfs ignores
// its offset; what was taken is the page, so a longer write comes back short.
void fsWrite(fuse_req_t req, fuse_ino_t inode, const char *buffer, size_t size, off_t,
             fuse_file_info *)
{
    Context &context = contextOf(req);
    const Node node = nodeOf(context.board, inode);
    const std::string_view text(buffer, std::min(size, attributeSize));

    const std::string name = journalName(context.board, node, inode);
    const int result = answerWrite(context, node, text);
    context.journal.write(name, text, result);
    if (result < 0)
        fuse_reply_err(req, -result);
    else
        fuse_reply_write(req, text.size());
}

void fsRelease(fuse_req_t req, fuse_ino_t, fuse_file_info *fi)
{
    Context &context = contextOf(req);
    const auto open = context.openFiles.find(fi->fh);
    if (open != context.openFiles.end()) {
        if (open->second.poll)
            fuse_pollhandle_destroy(open->second.poll);
        context.openFiles.erase(open);
    }
    fuse_reply_err(req, 0);
}

// kernfs: readable and writable always; an interrupt since the file was
// opened or last read adds POLLERR and POLLPRI, and so does a file whose
// line is gone.
void fsPoll(fuse_req_t req, fuse_ino_t inode, fuse_file_info *fi, fuse_pollhandle *handle)
{
    Context &context = contextOf(req);
    const Node node = nodeOf(context.board, inode);
    unsigned events = POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;
    const auto open = context.openFiles.find(fi->fh);
    if (!exists(node.kind)) {
        events |= POLLERR | POLLPRI;
    } else if (open != context.openFiles.end() && node.kind == Kind::LineAttribute
               && open->second.eventsSeen != context.board.events(node.line)) {
        events |= POLLERR | POLLPRI;
    }
    if (handle) {
        if (open != context.openFiles.end()) {
            if (open->second.poll)
                fuse_pollhandle_destroy(open->second.poll);
            open->second.poll = handle;
        } else {
            fuse_pollhandle_destroy(handle);
        }
    }
    fuse_reply_poll(req, events);
}

void fsOpendir(fuse_req_t req, fuse_ino_t inode, fuse_file_info *fi)
{
    const Node node = nodeOf(contextOf(req).board, inode);
    if (!exists(node.kind))
        fuse_reply_err(req, ENOENT);
    else if (!isDirectory(node.kind))
        fuse_reply_err(req, ENOTDIR);
    else
        fuse_reply_open(req, fi);
}

void fsReaddir(fuse_req_t req, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info *)
{
    const Context &context = contextOf(req);
    const Board &board = context.board;
    const Node node = nodeOf(board, inode);
    if (!exists(node.kind)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (!isDirectory(node.kind)) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    std::vector<std::pair<std::string, fuse_ino_t>> entries {{".", inode}, {"..", rootInode}};
    if (node.kind == Kind::Root) {
        entries.emplace_back("export", exportInode);
        entries.emplace_back("unexport", unexportInode);
        entries.emplace_back(chipName(board), chipInode);
        for (int line : board.exportedLines())
            entries.emplace_back(lineName(line), lineInode(board, line, 0));
    } else if (node.kind == Kind::ChipDir) {
        for (size_t i = 0; i < chipEntryCount; ++i)
            entries.emplace_back(chipEntries[i].name, chipFileInode(i));
    } else {
        for (size_t i = 0; i < lineEntryCount; ++i)
            entries.emplace_back(lineEntries[i].name, lineInode(board, node.line, i + 1));
    }

    std::vector<char> buffer(size);
    size_t used = 0;
    for (size_t i = size_t(std::max<off_t>(offset, 0)); i < entries.size(); ++i) {
        struct stat st {};
        st.st_ino = entries[i].second;
        if (!attributes(context, st.st_ino, &st))
            st.st_mode = S_IFDIR;
        const size_t needed = fuse_add_direntry(req, buffer.data() + used, size - used,
                                                entries[i].first.c_str(), &st, off_t(i + 1));
        if (needed > size - used)
            break;
        used += needed;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void fsGetxattr(fuse_req_t req, fuse_ino_t inode, const char *name, size_t size)
{
    Context &context = contextOf(req);
    const Node node = nodeOf(context.board, inode);
    if (!exists(node.kind)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    const std::string_view wanted(name);
    const std::string_view prefix(driveAttribute);
    if (node.kind != Kind::LineAttribute || node.attribute != Attribute::Value
        || wanted.substr(0, prefix.size()) != prefix
        || (wanted.substr(prefix.size()) != "0" && wanted.substr(prefix.size()) != "1")) {
        fuse_reply_err(req, ENODATA);
        return;
    }
    static const char edge[] = "edge";
    static const char level[] = "level";
    // Asked for the size only: nothing is driven yet.
    if (size == 0) {
        fuse_reply_xattr(req, std::max(sizeof edge, sizeof level) - 1);
        return;
    }
    DriveResult result = DriveResult::Level;
    const int error = context.board.drive(node.line, wanted.back() == '1', &result);
    if (error < 0) {
        fuse_reply_err(req, -error);
        return;
    }
    const char *answer = level;
    size_t length = sizeof level - 1;
    if (result == DriveResult::Edge) {
        wakePollers(context, node.line);
        answer = edge;
        length = sizeof edge - 1;
    }
    if (size < length)
        fuse_reply_err(req, ERANGE);
    else
        fuse_reply_buf(req, answer, length);
}

void fsSetxattr(fuse_req_t req, fuse_ino_t inode, const char *, const char *, size_t, int)
{
    fuse_reply_err(req, exists(nodeOf(contextOf(req).board, inode).kind) ? EOPNOTSUPP : ENOENT);
}

void fsListxattr(fuse_req_t req, fuse_ino_t inode, size_t size)
{
    if (!exists(nodeOf(contextOf(req).board, inode).kind))
        fuse_reply_err(req, ENOENT);
    else if (size == 0)
        fuse_reply_xattr(req, 0);
    else
        fuse_reply_buf(req, nullptr, 0);
}

// No new files or directories in sysfs; these are the errors the VFS
// gives for a directory without the operation.
void fsCreate(fuse_req_t req, fuse_ino_t, const char *, mode_t, fuse_file_info *)
{
    fuse_reply_err(req, EACCES);
}

void fsMknod(fuse_req_t req, fuse_ino_t, const char *, mode_t, dev_t)
{
    fuse_reply_err(req, EPERM);
}

void fsMkdir(fuse_req_t req, fuse_ino_t, const char *, mode_t)
{
    fuse_reply_err(req, EPERM);
}

void fsRemove(fuse_req_t req, fuse_ino_t, const char *)
{
    fuse_reply_err(req, EPERM);
}

void fsRename(fuse_req_t req, fuse_ino_t, const char *, fuse_ino_t, const char *, unsigned int)
{
    fuse_reply_err(req, EPERM);
}

void fsLink(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char *)
{
    fuse_reply_err(req, EPERM);
}

void fsSymlink(fuse_req_t req, const char *, fuse_ino_t, const char *)
{
    fuse_reply_err(req, EPERM);
}

} // namespace

fuse_lowlevel_ops filesystemOperations()
{
    fuse_lowlevel_ops ops {};
    ops.lookup = fsLookup;
    ops.getattr = fsGetattr;
    ops.setattr = fsSetattr;
    ops.readlink = fsReadlink;
    ops.mknod = fsMknod;
    ops.mkdir = fsMkdir;
    ops.unlink = fsRemove;
    ops.rmdir = fsRemove;
    ops.symlink = fsSymlink;
    ops.rename = fsRename;
    ops.link = fsLink;
    ops.open = fsOpen;
    ops.read = fsRead;
    ops.write = fsWrite;
    ops.release = fsRelease;
    ops.opendir = fsOpendir;
    ops.readdir = fsReaddir;
    ops.setxattr = fsSetxattr;
    ops.getxattr = fsGetxattr;
    ops.listxattr = fsListxattr;
    ops.create = fsCreate;
    ops.poll = fsPoll;
    return ops;
}

} // namespace gpioboard
