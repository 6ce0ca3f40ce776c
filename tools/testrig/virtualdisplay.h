#ifndef TESTRIG_VIRTUALDISPLAY_H
#define TESTRIG_VIRTUALDISPLAY_H

// A virtual X display (Xvfb) for the panel, its screenshots and clicks. It
// takes only the clients that hold its cookie: every local account can
// reach an X server's socket, and a click on the panel drives a line. The
// cookie is made with xauth in a directory of the caller's own (0700), and
// given to clients through XAUTHORITY (environment()).

#include "process.h"

#include <string>
#include <vector>

namespace testrig {

class VirtualDisplay
{
public:
    VirtualDisplay() = default;
    ~VirtualDisplay() { stop(); }
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // Makes the cookie in `directory` (which only this user may enter),
    // starts Xvfb on the first free display number with that screen
    // ("800x480x24") and Xvfb's further options, and waits until it takes
    // clients. False, with error(), when xauth or Xvfb is missing or the
    // server did not start within timeoutMs.
    bool start(const std::string &directory, const std::string &screen = "800x480x24",
               const std::vector<std::string> &options = {}, int timeoutMs = 20000);
    // SIGTERM, then SIGKILL after graceMs; true once it has ended.
    bool stop(int graceMs = 10000);

    bool running() { return m_server.running(); }
    // As a server that crashes or is killed: the signal, and its end.
    bool signal(int number) const { return m_server.signal(number); }
    bool waitForExit(int timeoutMs) { return m_server.wait(timeoutMs); }
    // ":42", empty when not started.
    const std::string &name() const { return m_name; }
    // The cookie's file.
    const std::string &authority() const { return m_authority; }
    // DISPLAY and XAUTHORITY, as Process::start takes changes.
    std::vector<std::string> environment() const;
    pid_t pid() const { return m_server.pid(); }
    std::string error() const { return m_error; }

private:
    bool fail(const std::string &why);

    Process m_server;
    std::string m_name;
    std::string m_authority;
    std::string m_error;
};

} // namespace testrig

#endif // TESTRIG_VIRTUALDISPLAY_H
