#ifndef BOARDPROCESS_H
#define BOARDPROCESS_H

// A program started for a test or the bench, in plain C++ so that the bench
// (which links no Qt) and the Qt suites share it. Its standard output and
// error go to files of their own that nobody needs to drain: a board that
// writes much never blocks on a full pipe, and what it wrote can be read at
// any time, also after it ended.

#include <string>
#include <vector>

#include <sys/types.h>

namespace gpioboard {

class Process
{
public:
    Process() = default;
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Starts argv (a program without a slash is looked up in PATH) with the
    // environment changed by `environment`: "NAME=value" sets NAME, a bare
    // "NAME" removes it. Standard input is /dev/null; standard error goes
    // to errorFile (appended) when one is named. The process gets SIGTERM
    // should this one die first, so that a crashed test leaves no board
    // mounted. False, with error(), when it cannot be started.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &environment = {},
               const std::string &errorFile = std::string());

    // Until it has ended (and is reaped), at most timeoutMs.
    bool wait(int timeoutMs);
    bool running();
    bool signal(int number) const;
    // SIGTERM, then SIGKILL after graceMs; true once it has ended.
    bool end(int graceMs);

    pid_t pid() const { return m_pid; }
    bool started() const { return m_pid > 0; }
    // Its exit status when it ended by itself, -1 otherwise (running, or
    // killed by a signal: see exitSignal()).
    int exitCode() const;
    int exitSignal() const;

    // Everything it has written so far.
    std::string output() const;
    std::string errors() const;
    std::string error() const { return m_error; }
    const std::string &program() const { return m_program; }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
    int m_output = -1;
    int m_errors = -1;
    std::string m_program;
    std::string m_error;
};

// Whether umockdev's preload loads with those changes to the environment
// (its LD_PRELOAD list, UMOCKDEV_DIR): the dynamic linker only warns when
// it cannot preload a library, and a program would then reach this
// machine's own /sys. Tried on /bin/sh in a child, never in this process,
// where its redirections would apply; a word on standard error fails it.
bool preloadLoads(const std::vector<std::string> &environment, std::string *why);

// The whole of a file, or "" when it cannot be read.
std::string readFile(const std::string &path);

} // namespace gpioboard

#endif // BOARDPROCESS_H
