/*
 * Runs an X server that admits clients by cookie. start() checks the directory, has xauth write a
 * fresh cookie to a file there, starts Xvfb with that file and reads the display number from its
 * standard output. m_name is set only after that number has arrived, and environment() combines it
 * with m_authority for the clients.
 */
#include "virtualdisplay.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testrig {

namespace {

// 128 random bits in hexadecimal, as MIT-MAGIC-COOKIE-1 takes them.
bool makeCookie(std::string *hex)
{
    unsigned char bytes[16];
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    // A short read counts as failure, so a cookie is never made from partly unset bytes.
    const bool read = fd >= 0 && ::read(fd, bytes, sizeof bytes) == ssize_t(sizeof bytes);
    if (fd >= 0)
        close(fd);
    if (!read)
        return false;
    hex->clear();
    for (unsigned char byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        *hex += digits;
    }
    return true;
}

} // namespace

bool VirtualDisplay::fail(const std::string &why)
{
    m_error = why;
    return false;
}

bool VirtualDisplay::start(const std::string &directory, const std::string &screen,
                           const std::vector<std::string> &options, int timeoutMs)
{
    m_error.clear();
    // A former server has to end first, since Process::start() refuses while its child runs.
    if (m_server.running() && !stop())
        return fail("the virtual display before it did not stop");
    m_name.clear();
    struct stat dir;
    // Any permission bit for group or others refuses the directory: 0750 & 077 leaves 050, 0700
    // leaves 0.
    if (stat(directory.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || (dir.st_mode & 077) != 0
        || dir.st_uid != geteuid())
        return fail("the virtual display's cookie needs a directory of this user's only: " + directory);
    m_authority = directory + "/Xauthority";

    // The cookie goes to xauth on its standard input, never on a command
    // line that every local account can read. A wildcard entry (family
    // ffff, no address, no display number) holds for whichever number the
    // server picks, for the server and its clients alike.
    std::string cookie;
    if (!makeCookie(&cookie))
        return fail(std::string("cannot read /dev/urandom: ") + std::strerror(errno));
    unlink(m_authority.c_str());
    // With O_EXCL the open fails if something, even a symbolic link, has taken the name since the
    // unlink().
    const int file = open(m_authority.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0)
        return fail("cannot make " + m_authority + ": " + std::strerror(errno));
    close(file);
    Process xauth;
    xauth.setPipes(true);
    if (!xauth.start({ "xauth", "-q", "-f", m_authority, "nmerge", "-" }))
        return fail(xauth.error() + " (Debian package xauth; script/bootstrap installs it)");
    xauth.writeInput("ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 " + cookie + '\n');
    // xauth reads its entries up to end of file, so without this the wait below would run into its
    // timeout.
    xauth.closeInput();
    if (!xauth.wait(timeoutMs) || xauth.exitCode() != 0) {
        xauth.end(1000);
        return fail("xauth could not write the display's cookie: " + xauth.errors());
    }

    // The server picks a free display number and tells it once it accepts
    // connections.
    m_server.setPipes(true);
    std::vector<std::string> argv { "Xvfb", "-displayfd", "1", "-auth", m_authority, "-screen", "0", screen,
                                    "-nolisten", "tcp" };
    argv.insert(argv.end(), options.begin(), options.end());
    if (!m_server.start(argv))
        return fail(m_server.error() + " (Debian package xvfb; script/bootstrap installs it)");
    const std::string number = m_server.readLine(timeoutMs);
    // Only digits count as a display number: "42" becomes ":42". Empty means timeout or end of
    // output.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        // This must be asked before end(), after which the message could not tell a server that
        // quit from one that was slow.
        const bool ended = !m_server.running();
        m_server.end(2000);
        const std::string said = m_server.errors();
        return fail(std::string("Xvfb did not start") + (ended ? "" : " in time")
                    + (said.empty() ? std::string() : ": " + said.substr(0, said.find('\n'))));
    }
    m_name = ':' + number;
    return true;
}

bool VirtualDisplay::stop(int graceMs)
{
    const bool ended = m_server.end(graceMs);
    // If the server outlives even SIGKILL's grace period, the name stays, as it may still be
    // running.
    if (ended)
        m_name.clear();
    return ended;
}

std::vector<std::string> VirtualDisplay::environment() const
{
    return { "DISPLAY=" + m_name, "XAUTHORITY=" + m_authority };
}

} // namespace testrig
