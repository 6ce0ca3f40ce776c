#include "filesystem.h"

#include "context.h"
#include "driveprotocol.h"
#include "inode.h"
#include "nodefiles.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

namespace gpioboard {

namespace {

Context &contextOf(fuse_req_t req)
{
    return *static_cast<Context *>(fuse_req_userdata(req));
}

void wakePollers(Context &context, int line)
{
    const fuse_ino_t value = lineInode(context.board, line, valueEntry);
    for (auto &entry : context.openFiles) {
        OpenFile &file = entry.second;
        if (file.inode == value && file.poll) {
            fuse_lowlevel_notify_poll(file.poll);
            fuse_pollhandle_destroy(file.poll);
            file.poll = nullptr;
        }
    }
}

// How long the kernel keeps the name of a line's file (see replyEntry).
constexpr double lineFileNameSeconds = 60;

void replyEntry(fuse_req_t req, const Context &context, fuse_ino_t inode)
{
    fuse_entry_param entry {};
    if (!attributes(context, inode, &entry.attr)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    // No attributes may be cached: an input's value changes without anyone
    // writing it. Nor may the names that come and go with export (a line's
    // directory, the chip's). A line's own files, though, live exactly as
    // long as its directory, and the kernel looks that up again on every
    // path walk and drops the files' names with it when it is gone; naming
    // them once saves each access a round trip to the board, which a kernel
    // never makes (two lookups per open made every access some 25% slower).
    const Kind kind = nodeOf(context.board, inode).kind;
    entry.ino = inode;
    entry.generation = 1;
    entry.attr_timeout = 0;
    entry.entry_timeout = kind == Kind::LineAttribute || kind == Kind::Uevent ? lineFileNameSeconds : 0;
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
    const fuse_ino_t inode = entryIn(context.board, dir, name);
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
    case Kind::ChipViewDir:
    case Kind::ChipLineDir:
        error = EISDIR;
        break;
    case Kind::Export:
    case Kind::Unexport:
    case Kind::ChipExport:
    case Kind::ChipUnexport:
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
    if (node.kind == Kind::Export || node.kind == Kind::Unexport || node.kind == Kind::ChipExport
        || node.kind == Kind::ChipUnexport) {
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
// line is gone. The interrupt notifies the legacy gpioN/value only.
void fsPoll(fuse_req_t req, fuse_ino_t inode, fuse_file_info *fi, fuse_pollhandle *handle)
{
    Context &context = contextOf(req);
    const Node node = nodeOf(context.board, inode);
    unsigned events = POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;
    const auto open = context.openFiles.find(fi->fh);
    if (!exists(node.kind)) {
        events |= POLLERR | POLLPRI;
    } else if (open != context.openFiles.end() && node.kind == Kind::LineAttribute && !node.chipView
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
        if (board.hasChipView())
            entries.emplace_back(chipViewName(board), chipViewInode);
        if (board.hasLegacy()) {
            entries.emplace_back("export", exportInode);
            entries.emplace_back("unexport", unexportInode);
            entries.emplace_back(chipName(board), chipInode);
            for (int line : board.exportedLines())
                entries.emplace_back(lineName(line), lineInode(board, line, 0));
        }
    } else if (node.kind == Kind::ChipDir) {
        for (size_t i = 0; i < chipEntryCount; ++i)
            entries.emplace_back(chipEntries[i].name, chipFileInode(i));
    } else if (node.kind == Kind::ChipViewDir) {
        for (size_t i = 0; i < chipViewEntryCount; ++i)
            entries.emplace_back(chipViewEntries[i].name, chipViewFileInode(i));
        for (int line : board.exportedLines())
            entries.emplace_back("gpio" + std::to_string(line - board.first()), chipLineInode(board, line, 0));
    } else if (node.kind == Kind::ChipLineDir) {
        for (size_t i = 0; i < chipLineEntryCount; ++i)
            entries.emplace_back(chipLineEntries[i].name, chipLineInode(board, node.line, i + 1));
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
    // Asked for the size only: nothing is driven yet.
    if (size == 0) {
        fuse_reply_xattr(req, driveAnswerSize);
        return;
    }
    DriveResult result = DriveResult::Level;
    const int error = context.board.drive(node.line, wanted.back() == '1', &result);
    if (error < 0) {
        fuse_reply_err(req, -error);
        return;
    }
    const char *answer = driveLevel;
    size_t length = sizeof driveLevel - 1;
    if (result == DriveResult::Edge) {
        wakePollers(context, node.line);
        answer = driveEdge;
        length = sizeof driveEdge - 1;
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
