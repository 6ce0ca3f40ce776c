#ifndef TESTRIG_PROCESS_H
#define TESTRIG_PROCESS_H

// A program started for a test or the bench: the one process class of the
// tests, the bench and the script suite, in plain C++ so that the bench
// (which links no Qt) shares it with the Qt suites, and so that it starts
// the same way under Qt 5 and Qt 6. Its standard output and error go to
// files of their own that nobody needs to drain: a board that writes much
// never blocks on a full pipe, and what it wrote can be read at any time,
// also after it ended. The bench's programs talk over pipes instead
// (setPipes).

#include <string>
#include <vector>

#include <sys/types.h>

namespace testrig {

class Process
{
public:
    Process() = default;
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Set before start(). Pipes: its standard input and output are pipes to
    // this process (writeInput(), closeInput(), readLine()) instead of
    // /dev/null and a file. Merged: its standard error goes where its
    // standard output goes (output()). The working directory, when not
    // this one's. The environment that start()'s changes apply to, as
    // "NAME=value" entries, when not this process's own.
    void setPipes(bool pipes) { m_pipes = pipes; }
    void setMergedErrors(bool merged) { m_merged = merged; }
    void setWorkingDirectory(const std::string &directory) { m_directory = directory; }
    void setBaseEnvironment(const std::vector<std::string> &entries);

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
    // CLOCK_MONOTONIC, in nanoseconds, just before it was started.
    long long startedNs() const { return m_startedNs; }
    // Its exit status when it ended by itself, -1 otherwise (running, or
    // killed by a signal: see exitSignal()).
    int exitCode() const;
    int exitSignal() const;

    // Everything it has written so far (with pipes: nothing).
    std::string output() const;
    std::string errors() const;
    std::string error() const { return m_error; }
    const std::string &program() const { return m_program; }

    // With pipes: the next line it writes, without its newline, or "" when
    // none comes within timeoutMs or its output has ended.
    std::string readLine(int timeoutMs);
    bool writeInput(const std::string &text);
    // Its standard input ends: end of file, as a program reading it waits for.
    void closeInput();

private:
    void closeFiles();

    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
    int m_output = -1;
    int m_errors = -1;
    int m_input = -1;
    long long m_startedNs = 0;
    bool m_pipes = false;
    bool m_merged = false;
    bool m_hasBase = false;
    std::vector<std::string> m_base;
    std::string m_directory;
    std::string m_lineBuffer;
    std::string m_program;
    std::string m_error;
};

// Where PATH finds a program, or "" when it does not.
std::string findProgram(const std::string &program);
// The whole of a file, or "" when it cannot be read.
std::string readFile(const std::string &path);
// CLOCK_MONOTONIC in milliseconds.
long long monotonicMs();
void sleepMs(int ms);

} // namespace testrig

#endif // TESTRIG_PROCESS_H
