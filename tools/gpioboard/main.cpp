// gpioboard: an emulated board for gpiopanel. It plays the kernel's side of
// the sysfs GPIO interface as a userspace filesystem mounted at
// <testbed>/sys/class/gpio, where umockdev's preload library sends a
// program's /sys/class/gpio. Every answer, refusals included, is returned
// by the write() itself, as sysfs does.

#define FUSE_USE_VERSION 31

#include "board.h"

#include <fuse.h>
#include <fuse_log.h>
#include <fuse_lowlevel.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

using gpioboard::Attribute;
using gpioboard::Board;

namespace {

const char *const preloadLibrary = "libumockdev-preload.so.0";
// How the outside world drives an input pin: an extended attribute on the
// line's value file. The panel never sets attributes, so it cannot be
// mistaken for a write of the program under test, and the kernel reports
// it to inotify watchers of the file as IN_ATTRIB.
const char *const levelAttribute = "user.gpioboard.level";
// sysfs reports every attribute as one page long.
const off_t attributeSize = 4096;
const int defaultLines = 32;
const int maxLines = 1024;
const int childGraceSeconds = 5;

void usage(FILE *to)
{
    std::fprintf(to,
        "usage: gpioboard [--lines N] [--testbed DIR] [--log FILE] [-- COMMAND [ARGS...]]\n"
        "       gpioboard drive TESTBED LINE 0|1\n"
        "\n"
        "Serves GPIO lines 1..N (default %d; there is no line 0) at\n"
        "TESTBED/sys/class/gpio. Without --testbed a temporary testbed is made\n"
        "and removed again. With COMMAND, runs it with UMOCKDEV_DIR=TESTBED and\n"
        "LD_PRELOAD=%s, stops when it ends and exits with its status.\n"
        "Otherwise serves until SIGINT or SIGTERM.\n"
        "--log FILE journals every write, one line each:\n"
        "  MILLISECONDS PATH \"TEXT\" ANSWER   (CLOCK_MONOTONIC; ANSWER ok or an errno name)\n"
        "'drive' sets the level the outside world applies to an exported input.\n",
        defaultLines, preloadLibrary);
}

// ---- refusing anything that is not a testbed ------------------------------

bool isBelow(const std::string &path, const char *dir)
{
    const size_t n = std::strlen(dir);
    return path.compare(0, n, dir) == 0 && (path.size() == n || path[n] == '/');
}

std::string realPath(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The system's own trees are never a testbed: mounting there would hide,
// or stand in for, the real kernel's files.
bool isSystemDirectory(const std::string &real)
{
    return real == "/" || isBelow(real, "/sys") || isBelow(real, "/proc")
        || isBelow(real, "/dev") || isBelow(real, "/run/udev");
}

class Testbed
{
public:
    ~Testbed() { removeCreated(); }

    // Creates what is missing of DIR/sys/class/gpio; an empty dir means a
    // temporary testbed. Returns false after saying why on stderr.
    bool prepare(const std::string &dir)
    {
        std::string wanted = dir;
        if (wanted.empty()) {
            const char *tmp = std::getenv("TMPDIR");
            std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/gpioboard.XXXXXX";
            std::vector<char> buffer(pattern.begin(), pattern.end());
            buffer.push_back('\0');
            if (!mkdtemp(buffer.data()))
                return fail("cannot create a temporary testbed in " + pattern, errno);
            wanted = buffer.data();
            created.push_back(wanted);
        } else if (mkdir(wanted.c_str(), 0755) == 0) {
            created.push_back(wanted);
        } else if (errno != EEXIST) {
            return fail("cannot create the testbed " + wanted, errno);
        }

        root = realPath(wanted);
        if (root.empty())
            return fail("cannot use the testbed " + wanted, errno);
        if (isSystemDirectory(root)) {
            std::fprintf(stderr, "gpioboard: refusing to use %s as a testbed: "
                                 "it is not a directory of its own\n", root.c_str());
            return false;
        }

        struct stat rootStat;
        if (lstat(root.c_str(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode))
            return fail("the testbed " + root + " is not a directory", ENOTDIR);

        std::string path = root;
        for (const char *component : {"/sys", "/class", "/gpio"}) {
            path += component;
            struct stat st;
            if (lstat(path.c_str(), &st) == 0) {
                // A symbolic link or another filesystem here could lead
                // anywhere, the real /sys included.
                if (!S_ISDIR(st.st_mode) || st.st_dev != rootStat.st_dev) {
                    std::fprintf(stderr, "gpioboard: refusing to mount on %s: %s\n", path.c_str(),
                                 S_ISLNK(st.st_mode) ? "it is a symbolic link"
                                 : S_ISDIR(st.st_mode) ? "something is mounted there already"
                                                       : "it is not a directory");
                    return false;
                }
            } else if (errno == ENOENT && mkdir(path.c_str(), 0755) == 0) {
                created.push_back(path);
            } else if (errno == ENOTCONN) {
                std::fprintf(stderr, "gpioboard: %s is the mount of a board that died; "
                                     "remove it with: fusermount3 -u -z %s\n", path.c_str(), path.c_str());
                return false;
            } else {
                return fail("cannot use " + path, errno);
            }
        }
        struct statfs fs;
        if (statfs(path.c_str(), &fs) != 0 || fs.f_type == SYSFS_MAGIC
            || realPath(path) != path) {
            std::fprintf(stderr, "gpioboard: refusing to mount on %s\n", path.c_str());
            return false;
        }
        mountPoint = path;
        return true;
    }

    void removeCreated()
    {
        while (!created.empty()) {
            if (rmdir(created.back().c_str()) != 0)
                std::fprintf(stderr, "gpioboard: could not remove %s: %s\n",
                             created.back().c_str(), std::strerror(errno));
            created.pop_back();
        }
    }

    std::string root;
    std::string mountPoint;

private:
    static bool fail(const std::string &what, int error)
    {
        std::fprintf(stderr, "gpioboard: %s: %s\n", what.c_str(), std::strerror(error));
        return false;
    }

    std::vector<std::string> created;
};

// ---- the journal of writes -------------------------------------------------

// A test that checks the order and timing of a program's writes needs them
// as the board received them, with the board's answer: the program itself
// may not report all of them. One write(2) per line on an O_APPEND file,
// so that a reader never sees half a line.
int journal = -1;

std::string quoted(std::string_view text)
{
    std::string result = "\"";
    for (const unsigned char c : text) {
        switch (c) {
        case '\n':
            result += "\\n";
            break;
        case '\t':
            result += "\\t";
            break;
        case '"':
        case '\\':
            result += '\\';
            result += char(c);
            break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02x", c);
                result += escape;
            } else {
                result += char(c);
            }
        }
    }
    return result + '"';
}

void journalWrite(const char *path, std::string_view text, int result)
{
    if (journal < 0)
        return;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%lld.%03ld ", static_cast<long long>(now.tv_sec) * 1000
                  + now.tv_nsec / 1000000, (now.tv_nsec / 1000) % 1000);
    const char *answer = "ok";
    if (result < 0)
        answer = strerrorname_np(-result) ? strerrorname_np(-result) : "error";
    // Paths as the program under test names them below /sys/class/gpio.
    const std::string line = stamp + std::string(path + 1) + ' ' + quoted(text) + ' ' + answer + '\n';
    if (::write(journal, line.data(), line.size()) != ssize_t(line.size())) {
        std::fprintf(stderr, "gpioboard: cannot write the journal: %s\n", std::strerror(errno));
        close(journal);
        journal = -1;
    }
}

// ---- the filesystem --------------------------------------------------------

Board *board = nullptr;

struct Node
{
    enum Kind { Missing, Root, Export, Unexport, LineDir, LineFile } kind = Missing;
    int line = 0;
    Attribute attribute = Attribute::Value;
};

// Matches "gpioN" exactly as the kernel names an exported line.
bool parseLineName(std::string_view name, int *line)
{
    if (name.size() < 5 || name.substr(0, 4) != "gpio")
        return false;
    long value = 0;
    for (char c : name.substr(4)) {
        if (c < '0' || c > '9' || value > maxLines * 10L)
            return false;
        value = value * 10 + (c - '0');
    }
    if (std::to_string(value) != name.substr(4))
        return false;
    *line = int(value);
    return board->isExported(*line);
}

Node lookup(const char *path)
{
    Node node;
    std::string_view p(path);
    if (p == "/") {
        node.kind = Node::Root;
        return node;
    }
    if (p == "/export") {
        node.kind = Node::Export;
        return node;
    }
    if (p == "/unexport") {
        node.kind = Node::Unexport;
        return node;
    }
    p.remove_prefix(1);
    const size_t slash = p.find('/');
    if (!parseLineName(p.substr(0, slash), &node.line))
        return node;
    if (slash == std::string_view::npos) {
        node.kind = Node::LineDir;
        return node;
    }
    if (attributeByName(p.substr(slash + 1), &node.attribute))
        node.kind = Node::LineFile;
    return node;
}

void *fsInit(fuse_conn_info *, fuse_config *config)
{
    // Nothing may be cached: lines appear and vanish with export, and an
    // input's value changes without anyone writing it.
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    config->attr_timeout = 0;
    config->direct_io = 1;
    config->kernel_cache = 0;
    return fuse_get_context()->private_data;
}

int fsGetattr(const char *path, struct stat *st, fuse_file_info *)
{
    const Node node = lookup(path);
    if (node.kind == Node::Missing)
        return -ENOENT;
    *st = {};
    st->st_uid = getuid();
    st->st_gid = getgid();
    clock_gettime(CLOCK_REALTIME, &st->st_mtim);
    switch (node.kind) {
    case Node::Root:
    case Node::LineDir:
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        break;
    case Node::Export:
    case Node::Unexport:
        st->st_mode = S_IFREG | 0200;
        st->st_nlink = 1;
        st->st_size = attributeSize;
        break;
    case Node::LineFile:
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_size = attributeSize;
        st->st_mtim = board->changed(node.line);
        break;
    case Node::Missing:
        break;
    }
    if (node.kind == Node::LineDir)
        st->st_mtim = board->changed(node.line);
    st->st_atim = st->st_ctim = st->st_mtim;
    return 0;
}

int fsReaddir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *,
              fuse_readdir_flags)
{
    const Node node = lookup(path);
    if (node.kind != Node::Root && node.kind != Node::LineDir)
        return node.kind == Node::Missing ? -ENOENT : -ENOTDIR;
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags(0));
    if (node.kind == Node::Root) {
        fill(buffer, "export", nullptr, 0, fuse_fill_dir_flags(0));
        fill(buffer, "unexport", nullptr, 0, fuse_fill_dir_flags(0));
        for (int line : board->exportedLines())
            fill(buffer, ("gpio" + std::to_string(line)).c_str(), nullptr, 0,
                 fuse_fill_dir_flags(0));
    } else {
        for (const char *name : {"active_low", "direction", "edge", "value"})
            fill(buffer, name, nullptr, 0, fuse_fill_dir_flags(0));
    }
    return 0;
}

int fsOpen(const char *path, fuse_file_info *fi)
{
    const Node node = lookup(path);
    switch (node.kind) {
    case Node::Missing:
        return -ENOENT;
    case Node::Root:
    case Node::LineDir:
        return -EISDIR;
    case Node::Export:
    case Node::Unexport:
        // Write-only attributes refuse to be opened for reading, even by root.
        if ((fi->flags & O_ACCMODE) != O_WRONLY)
            return -EACCES;
        break;
    case Node::LineFile:
        break;
    }
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return 0;
}

int fsRead(const char *path, char *buffer, size_t size, off_t offset, fuse_file_info *)
{
    const Node node = lookup(path);
    if (node.kind != Node::LineFile)
        return node.kind == Node::Missing ? -ENODEV : -EIO;
    const std::string text = board->show(node.line, node.attribute);
    if (offset < 0 || size_t(offset) >= text.size())
        return 0;
    const size_t n = std::min(size, text.size() - size_t(offset));
    std::memcpy(buffer, text.data() + offset, n);
    return int(n);
}

int answerWrite(const char *path, std::string_view text);

// Every write is one complete store() and sysfs ignores its offset.
int fsWrite(const char *path, const char *buffer, size_t size, off_t, fuse_file_info *)
{
    const std::string_view text(buffer, std::min(size, size_t(attributeSize)));
    const int result = answerWrite(path, text);
    journalWrite(path, text, result);
    return result;
}

int answerWrite(const char *path, std::string_view text)
{
    const Node node = lookup(path);
    int result = 0;
    switch (node.kind) {
    case Node::Export:
        result = board->exportLine(text);
        break;
    case Node::Unexport:
        result = board->unexportLine(text);
        break;
    case Node::LineFile:
        result = board->store(node.line, node.attribute, text);
        break;
    case Node::Missing:
        // The line was unexported while the file was open.
        return -ENODEV;
    case Node::Root:
    case Node::LineDir:
        return -EISDIR;
    }
    return result < 0 ? result : int(text.size());
}

// sysfs attributes cannot be truncated and do not mind being asked to, so
// std::ofstream and the shell's '>' (both open with O_TRUNC) work.
int fsTruncate(const char *path, off_t, fuse_file_info *)
{
    const Node node = lookup(path);
    if (node.kind == Node::Missing)
        return -ENOENT;
    return node.kind == Node::Root || node.kind == Node::LineDir ? -EISDIR : 0;
}

int fsAcceptAttributes(const char *path)
{
    return lookup(path).kind == Node::Missing ? -ENOENT : 0;
}

int fsChmod(const char *path, mode_t, fuse_file_info *)
{
    return fsAcceptAttributes(path);
}

int fsChown(const char *path, uid_t, gid_t, fuse_file_info *)
{
    return fsAcceptAttributes(path);
}

int fsUtimens(const char *path, const timespec[2], fuse_file_info *)
{
    return fsAcceptAttributes(path);
}

// No new files or directories in sysfs; these are the errors the VFS
// gives for a directory without the operation.
int fsCreate(const char *, mode_t, fuse_file_info *)
{
    return -EACCES;
}

int fsMknod(const char *, mode_t, dev_t)
{
    return -EPERM;
}

int fsMkdir(const char *, mode_t)
{
    return -EPERM;
}

int fsRemove(const char *)
{
    return -EPERM;
}

int fsRename(const char *, const char *, unsigned int)
{
    return -EPERM;
}

int fsLink(const char *, const char *)
{
    return -EPERM;
}

int fsSetxattr(const char *path, const char *name, const char *value, size_t size, int)
{
    const Node node = lookup(path);
    if (node.kind == Node::Missing)
        return -ENOENT;
    if (std::strcmp(name, levelAttribute) != 0 || node.kind != Node::LineFile
        || node.attribute != Attribute::Value)
        return -EOPNOTSUPP;
    if (size != 1 || (value[0] != '0' && value[0] != '1'))
        return -EINVAL;
    return board->drive(node.line, value[0] == '1');
}

int fsGetxattr(const char *path, const char *name, char *value, size_t size)
{
    const Node node = lookup(path);
    if (node.kind == Node::Missing)
        return -ENOENT;
    if (std::strcmp(name, levelAttribute) != 0 || node.kind != Node::LineFile
        || node.attribute != Attribute::Value)
        return -ENODATA;
    if (size == 0)
        return 1;
    value[0] = board->physicalLevel(node.line) ? '1' : '0';
    return 1;
}

int fsListxattr(const char *path, char *, size_t)
{
    return lookup(path).kind == Node::Missing ? -ENOENT : 0;
}

fuse_operations operations()
{
    fuse_operations ops {};
    ops.init = fsInit;
    ops.getattr = fsGetattr;
    ops.readdir = fsReaddir;
    ops.open = fsOpen;
    ops.read = fsRead;
    ops.write = fsWrite;
    ops.truncate = fsTruncate;
    ops.chmod = fsChmod;
    ops.chown = fsChown;
    ops.utimens = fsUtimens;
    ops.create = fsCreate;
    ops.mknod = fsMknod;
    ops.mkdir = fsMkdir;
    ops.unlink = fsRemove;
    ops.rmdir = fsRemove;
    ops.rename = fsRename;
    ops.link = fsLink;
    ops.symlink = fsLink;
    ops.setxattr = fsSetxattr;
    ops.getxattr = fsGetxattr;
    ops.listxattr = fsListxattr;
    return ops;
}

// libfuse explains a failed mount over several lines; keep them so that
// the failure can be told in one.
std::string fuseMessages;

void collectFuseMessage(fuse_log_level, const char *format, va_list ap)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, ap);
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    if (line.empty())
        return;
    if (!fuseMessages.empty())
        fuseMessages += "; ";
    fuseMessages += line;
}

// ---- the program served ----------------------------------------------------

// Running COMMAND without the preload would let it reach the real
// /sys/class/gpio, so make sure the dynamic linker can load the library
// before starting it. The check runs in a child so that the library's
// redirections never apply to the board itself.
bool preloadAvailable(std::string *why)
{
    const pid_t pid = fork();
    if (pid < 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (pid == 0)
        _exit(dlopen(preloadLibrary, RTLD_NOW) ? 0 : 1);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    *why = std::string(preloadLibrary) + " cannot be loaded (is the Debian package umockdev installed?)";
    return false;
}

pid_t startCommand(char **command, const Testbed &testbed, const sigset_t &originalMask)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    signal(SIGPIPE, SIG_DFL);
    sigprocmask(SIG_SETMASK, &originalMask, nullptr);
    std::string preload = preloadLibrary;
    if (const char *existing = std::getenv("LD_PRELOAD"); existing && *existing)
        preload += std::string(":") + existing;
    setenv("UMOCKDEV_DIR", testbed.root.c_str(), 1);
    setenv("GPIOBOARD_TESTBED", testbed.root.c_str(), 1);
    setenv("LD_PRELOAD", preload.c_str(), 1);
    execvp(command[0], command);
    std::fprintf(stderr, "gpioboard: cannot run %s: %s\n", command[0], std::strerror(errno));
    _exit(127);
}

int exitStatusOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

// ---- the drive subcommand --------------------------------------------------

int driveCommand(int argc, char **argv)
{
    if (argc != 5) {
        usage(stderr);
        return 2;
    }
    const std::string testbed = argv[2];
    long line = 0;
    if (gpioboard::parseKernelLong(argv[3], &line) != 0 || line < 0 || line > maxLines * 4L
        || (std::strcmp(argv[4], "0") != 0 && std::strcmp(argv[4], "1") != 0)) {
        usage(stderr);
        return 2;
    }
    const std::string real = realPath(testbed);
    if (real.empty() || isSystemDirectory(real)) {
        std::fprintf(stderr, "gpioboard: %s is not a testbed\n", testbed.c_str());
        return 1;
    }
    const std::string value = real + "/sys/class/gpio/gpio" + std::to_string(line) + "/value";
    struct statfs fs;
    if (statfs((real + "/sys/class/gpio").c_str(), &fs) != 0 || fs.f_type != FUSE_SUPER_MAGIC) {
        std::fprintf(stderr, "gpioboard: no board is serving %s\n", real.c_str());
        return 1;
    }
    if (setxattr(value.c_str(), levelAttribute, argv[4], 1, 0) != 0) {
        const int error = errno;
        if (error == ENOENT)
            std::fprintf(stderr, "gpioboard: line %ld is not exported\n", line);
        else if (error == EPERM)
            std::fprintf(stderr, "gpioboard: line %ld is an output; only an input can be "
                                 "driven from outside\n", line);
        else
            std::fprintf(stderr, "gpioboard: cannot drive line %ld: %s\n", line,
                         std::strerror(error));
        return 1;
    }
    return 0;
}

// ---- serving ---------------------------------------------------------------

struct Options
{
    int lines = defaultLines;
    std::string testbed;
    std::string log;
    char **command = nullptr;
};

bool parseOptions(int argc, char **argv, Options *options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            if (i + 1 >= argc)
                return false;
            options->command = argv + i + 1;
            return true;
        }
        if ((arg == "--lines" || arg == "--testbed" || arg == "--log") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--testbed" || arg == "--log") {
                if (value.empty())
                    return false;
                (arg == "--log" ? options->log : options->testbed) = value;
                continue;
            }
            long n = 0;
            if (gpioboard::parseKernelLong(value, &n) != 0 || n < 1 || n > maxLines)
                return false;
            options->lines = int(n);
            continue;
        }
        return false;
    }
    return true;
}

class Server
{
public:
    Server(fuse *f, pid_t child)
        : session(fuse_get_session(f))
        , child(child)
    {
    }

    // Serves until a signal stops the board, the program served ends or
    // someone unmounts the board.
    void run(int signals)
    {
        fuse_buf buffer {};
        pollfd fds[2] = {{fuse_session_fd(session), POLLIN, 0}, {signals, POLLIN, 0}};
        while (!fuse_session_exited(session)) {
            if (poll(fds, 2, timeout()) < 0) {
                if (errno == EINTR)
                    continue;
                std::fprintf(stderr, "gpioboard: poll: %s\n", std::strerror(errno));
                status = 1;
                break;
            }
            if (fds[1].revents & POLLIN)
                handleSignal(signals);
            checkGrace();
            if (fuse_session_exited(session))
                break;
            if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
                const int received = fuse_session_receive_buf(session, &buffer);
                if (received == -EINTR || received == -EAGAIN)
                    continue;
                if (received <= 0) {
                    if (received < 0 && received != -ENODEV)
                        std::fprintf(stderr, "gpioboard: %s\n", std::strerror(-received));
                    break;
                }
                fuse_session_process_buf(session, &buffer);
            }
        }
        std::free(buffer.mem);
    }

    // Called once the filesystem is unmounted, so that a program still
    // running cannot wait forever for an answer.
    int exitStatus() const { return status; }

    void endChild()
    {
        if (child <= 0)
            return;
        kill(child, SIGTERM);
        for (int i = 0; i < childGraceSeconds * 20; ++i) {
            if (reapChild(WNOHANG))
                return;
            usleep(50000);
        }
        kill(child, SIGKILL);
        reapChild(0);
    }

private:
    int timeout() const
    {
        if (graceEnd.tv_sec == 0)
            return -1;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long ms = (graceEnd.tv_sec - now.tv_sec) * 1000
            + (graceEnd.tv_nsec - now.tv_nsec) / 1000000;
        return ms < 0 ? 0 : int(ms) + 1;
    }

    void handleSignal(int signals)
    {
        signalfd_siginfo info;
        while (read(signals, &info, sizeof info) == ssize_t(sizeof info)) {
            const int sig = int(info.ssi_signo);
            if (sig == SIGCHLD) {
                if (child > 0 && reapChild(WNOHANG))
                    fuse_session_exit(session);
                continue;
            }
            if (child <= 0) {
                fuse_session_exit(session);
                continue;
            }
            // Let the program served finish its own way, unexporting its
            // lines, while the board still answers.
            kill(child, sig);
            if (graceEnd.tv_sec == 0) {
                clock_gettime(CLOCK_MONOTONIC, &graceEnd);
                graceEnd.tv_sec += childGraceSeconds;
            }
        }
    }

    void checkGrace()
    {
        if (graceEnd.tv_sec == 0 || child <= 0 || timeout() > 1)
            return;
        std::fprintf(stderr, "gpioboard: %d did not stop; killing it\n", int(child));
        kill(child, SIGKILL);
        graceEnd = {};
    }

    bool reapChild(int flags)
    {
        int childStatus = 0;
        pid_t r;
        while ((r = waitpid(child, &childStatus, flags)) < 0 && errno == EINTR) {
        }
        if (r != child)
            return false;
        status = exitStatusOf(childStatus);
        child = 0;
        return true;
    }

    fuse_session *session;
    pid_t child;
    int status = 0;
    timespec graceEnd {};
};

int serve(const Options &options)
{
    // Every stop request arrives through a signalfd read by the loop below,
    // never in the middle of an answer.
    sigset_t stopSignals, originalMask;
    sigemptyset(&stopSignals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&stopSignals, sig);
    sigprocmask(SIG_BLOCK, &stopSignals, &originalMask);
    signal(SIGPIPE, SIG_IGN);
    const int signals = signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signals < 0) {
        std::fprintf(stderr, "gpioboard: signalfd: %s\n", std::strerror(errno));
        return 1;
    }

    if (options.command) {
        std::string why;
        if (!preloadAvailable(&why)) {
            std::fprintf(stderr, "gpioboard: not running %s: %s\n", options.command[0],
                         why.c_str());
            return 1;
        }
    }

    if (!options.log.empty()) {
        journal = open(options.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (journal < 0) {
            std::fprintf(stderr, "gpioboard: cannot open the journal %s: %s\n", options.log.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    Testbed testbed;
    if (!testbed.prepare(options.testbed))
        return 1;

    const int device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        std::fprintf(stderr, "gpioboard: cannot mount a userspace filesystem: /dev/fuse: %s\n",
                     std::strerror(errno));
        return 1;
    }
    close(device);

    Board lines(1, options.lines);
    board = &lines;
    fuse_set_log_func(collectFuseMessage);
    char arg0[] = "gpioboard", argO[] = "-o";
    char mountOptions[] = "fsname=gpioboard,subtype=gpioboard";
    char *argv[] = {arg0, argO, mountOptions, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    const fuse_operations ops = operations();
    fuse *f = fuse_new(&args, &ops, sizeof ops, &lines);
    if (!f || fuse_mount(f, testbed.mountPoint.c_str()) != 0) {
        std::fprintf(stderr, "gpioboard: cannot mount a userspace filesystem at %s%s%s\n",
                     testbed.mountPoint.c_str(), fuseMessages.empty() ? "" : ": ",
                     fuseMessages.c_str());
        if (f)
            fuse_destroy(f);
        return 1;
    }
    fuseMessages.clear();

    std::printf("gpioboard: lines %d-%d at %s\n", lines.first(), lines.last(),
                testbed.mountPoint.c_str());
    std::fflush(stdout);

    pid_t child = 0;
    if (options.command) {
        child = startCommand(options.command, testbed, originalMask);
        if (child < 0) {
            std::fprintf(stderr, "gpioboard: fork: %s\n", std::strerror(errno));
            child = 0;
        }
    }

    Server server(f, child);
    server.run(signals);
    fuse_unmount(f);
    fuse_destroy(f);
    server.endChild();
    const int status = server.exitStatus();
    if (!fuseMessages.empty())
        std::fprintf(stderr, "gpioboard: %s\n", fuseMessages.c_str());
    testbed.removeCreated();
    close(signals);
    if (journal >= 0)
        close(journal);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "drive") == 0)
        return driveCommand(argc, argv);
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        usage(stderr);
        return 2;
    }
    return serve(options);
}
