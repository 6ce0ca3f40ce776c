/*
 * Runs the board from signal setup to the last cleanup. serve() routes the stop signals into a
 * descriptor, mounts the FUSE session and only then starts the command, so that the program finds
 * its files in place. One loop in Server waits on both the session and the signals, answering
 * requests and passing stop signals on to the program. The teardown order matters: unmount,
 * release the poll handles, destroy the session, end the program, then remove the directories.
 */
#include "server.h"

#include "command.h"
#include "context.h"
#include "filesystem.h"
#include "mountpoint.h"

#include <fuse_log.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace gpioboard {

namespace {

const int childGraceSeconds = 5;

// libfuse explains a failed mount over several lines; keep them so that
// the failure can be told in one. Its log callback carries no private data.
std::string fuseMessages;

// Strips trailing newlines and blanks and joins what is left with "; ", so that two messages "a\n"
// and "b\n" become "a; b".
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

long msUntil(const timespec &end)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and the sum still comes out right: from 9.9 s to 10.1 s
    // is 1000 - 800 = 200 ms.
    return (end.tv_sec - now.tv_sec) * 1000 + (end.tv_nsec - now.tv_nsec) / 1000000;
}

// Uses the session without owning it: serve() destroys it, and does so before calling endChild().
// A child of 0 means there is no program to signal or reap.
class Server
{
public:
    Server(fuse_session *session, pid_t child)
        : session(session)
        , child(child)
    {
    }

    // Serves until a signal stops the board, the program served ends or
    // someone unmounts the board.
    void run(int signals)
    {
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
            // Errors and hang-ups go to receive() too, whose read then reports the end of the
            // mount; ignored, they would make poll() return at once, over and over.
            if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) && !receive())
                return;
        }
    }

    int exitStatus() const { return status; }

    // Called once the filesystem is unmounted, so that a program still
    // running cannot wait forever for an answer.
    void endChild()
    {
        // Besides skipping a child already reaped, this keeps kill() from getting 0, which would
        // signal the board's whole process group.
        if (child <= 0)
            return;
        kill(child, SIGTERM);
        // 5 * 20 = 100 tries, 50 ms apart, make up the five seconds.
        for (int i = 0; i < childGraceSeconds * 20; ++i) {
            if (reapChild(WNOHANG))
                return;
            usleep(50000);
        }
        kill(child, SIGKILL);
        reapChild(0);
    }

    ~Server() { std::free(buffer.mem); }

private:
    // False when the kernel has ended the mount.
    bool receive()
    {
        const int received = fuse_session_receive_buf(session, &buffer);
        if (received == -EINTR || received == -EAGAIN)
            return true;
        // Zero and -ENODEV are the ordinary end of the mount and pass silently; other errors are
        // printed first.
        if (received <= 0) {
            if (received < 0 && received != -ENODEV)
                std::fprintf(stderr, "gpioboard: %s\n", std::strerror(-received));
            return false;
        }
        fuse_session_process_buf(session, &buffer);
        return true;
    }

    int timeout() const
    {
        if (graceEnd.tv_sec == 0)
            return -1;
        const long ms = msUntil(graceEnd);
        // The added millisecond makes up for the fraction msUntil() drops, so that poll() does not
        // wake just short of the deadline: 3.4 ms left gives 4.
        return ms < 0 ? 0 : int(ms) + 1;
    }

    void handleSignal(int signals)
    {
        signalfd_siginfo info;
        // The descriptor is non-blocking, so the loop takes all pending signals and ends when
        // read() finds none.
        while (read(signals, &info, sizeof info) == ssize_t(sizeof info)) {
            const int sig = int(info.ssi_signo);
            if (sig == SIGCHLD) {
                // SIGCHLD may also mean that the child merely stopped; reapChild() then returns
                // false and the board goes on serving.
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
            // While a deadline runs, further signals are passed on but do not extend it.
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
        // Without a deadline poll() simply waits for the killed program's SIGCHLD, which ends the
        // session, and no second kill is sent.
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
        // Once reaped, the pid may go to another process, so it is forgotten at once.
        child = 0;
        return true;
    }

    fuse_session *session;
    fuse_buf buffer {};
    pid_t child;
    int status = 0;
    timespec graceEnd {};
};

// The FUSE session of the board, mounted at PATH; null after saying why.
fuse_session *mountBoard(Context &context, const std::string &path)
{
    fuse_set_log_func(collectFuseMessage);
    char arg0[] = "gpioboard", argO[] = "-o";
    char mountOptions[] = "fsname=gpioboard,subtype=gpioboard";
    char *argv[] = {arg0, argO, mountOptions, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    const fuse_lowlevel_ops ops = filesystemOperations();
    fuse_session *session = fuse_session_new(&args, &ops, sizeof ops, &context);
    // The session keeps copies of what it parsed.
    fuse_opt_free_args(&args);
    if (!session || fuse_session_mount(session, path.c_str()) != 0) {
        std::fprintf(stderr, "gpioboard: cannot mount a userspace filesystem at %s%s%s\n",
                     path.c_str(), fuseMessages.empty() ? "" : ": ", fuseMessages.c_str());
        if (session)
            fuse_session_destroy(session);
        return nullptr;
    }
    // From here on the string gathers only what libfuse says after the mount, which serve() prints
    // at the end.
    fuseMessages.clear();
    return session;
}

} // namespace

int serve(const Options &options)
{
    // Every stop request arrives through a signalfd read by the loop,
    // never in the middle of an answer.
    sigset_t stopSignals, originalMask;
    sigemptyset(&stopSignals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&stopSignals, sig);
    // Unless blocked, a signal would take its default action instead of waiting in the signalfd.
    // The old mask is kept for startCommand().
    sigprocmask(SIG_BLOCK, &stopSignals, &originalMask);
    // Writing to a closed pipe then fails with EPIPE rather than killing the board with its
    // filesystem still mounted.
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
            close(signals);
            return 1;
        }
    }

    Context context(options.base, options.lines, options.label, options.sysfs, options.kind);
    for (int line : options.requested)
        context.board.request(line);
    clock_gettime(CLOCK_REALTIME, &context.started);
    if (!options.log.empty() && !context.journal.open(options.log)) {
        close(signals);
        return 1;
    }

    MountPoint mountPoint;
    if (!mountPoint.prepare(options.testbed)) {
        close(signals);
        return 1;
    }

    // Opened only to get a plain errno as the reason, and closed again before the mount.
    const int device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        std::fprintf(stderr, "gpioboard: cannot mount a userspace filesystem: /dev/fuse: %s\n",
                     std::strerror(errno));
        close(signals);
        return 1;
    }
    close(device);

    context.session = mountBoard(context, mountPoint.path());
    if (!context.session) {
        close(signals);
        return 1;
    }

    std::printf("gpioboard: lines %d-%d at %s\n", context.board.first(), context.board.last(),
                mountPoint.path().c_str());
    // Flushed so that a reader of a piped stdout learns at once that the mount is up, and so that
    // no buffered text is left when the command is started.
    std::fflush(stdout);

    pid_t child = 0;
    if (options.command) {
        child = startCommand(options.command, mountPoint.testbed(), originalMask);
        if (child < 0) {
            std::fprintf(stderr, "gpioboard: fork: %s\n", std::strerror(errno));
            child = 0;
        }
    }

    int status = 0;
    {
        Server server(context.session, child);
        server.run(signals);
        fuse_session_unmount(context.session);
        for (auto &file : context.openFiles) {
            if (file.second.poll)
                fuse_pollhandle_destroy(file.second.poll);
        }
        context.openFiles.clear();
        fuse_session_destroy(context.session);
        context.session = nullptr;
        server.endChild();
        status = server.exitStatus();
    }
    if (!fuseMessages.empty())
        std::fprintf(stderr, "gpioboard: %s\n", fuseMessages.c_str());
    // Must follow the unmount, since a directory in use as a mount point cannot be removed.
    mountPoint.removeCreated();
    close(signals);
    return status;
}

} // namespace gpioboard
