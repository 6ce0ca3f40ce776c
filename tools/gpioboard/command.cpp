#include "command.h"

#include "commandenvironment.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace gpioboard {

bool preloadAvailable(std::string *why)
{
    // In a child, so that the library's redirections never apply to the
    // board itself.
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

pid_t startCommand(char **command, const std::string &testbed, const sigset_t &originalMask)
{
    const pid_t board = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // A board that dies (killed, crashed) leaves a mount that answers
    // nothing but ENOTCONN; the program must not go on without it. The
    // board may have died before the request took effect.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != board)
        _exit(127);
    signal(SIGPIPE, SIG_DFL);
    sigprocmask(SIG_SETMASK, &originalMask, nullptr);
    setCommandEnvironment(testbed);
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

} // namespace gpioboard
