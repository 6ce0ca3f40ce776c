/* Preloaded into the arm64 unit suites when they run under qemu-user.
 *
 * qemu-user 7.2 (Debian 12) answers the probe waitid(P_PIDFD, ...) as a
 * kernel with pidfds does, but refuses clone(CLONE_PIDFD) with EINVAL. Qt's
 * process launcher trusts the probe, so every QProcess::start fails there,
 * as a crash of the child. Answering the probe with ENOSYS, as an older
 * kernel does, makes Qt start processes with a plain fork() instead. Nothing
 * else changes: every other system call goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/syscall.h>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

long syscall(long number, ...)
{
    static long (*next)(long, ...);
    long argument[6];
    va_list list;

    va_start(list, number);
    for (int i = 0; i < 6; ++i)
        argument[i] = va_arg(list, long);
    va_end(list);

    if (number == SYS_waitid && argument[0] == P_PIDFD) {
        errno = ENOSYS;
        return -1;
    }
    if (!next)
        next = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    return next(number, argument[0], argument[1], argument[2], argument[3], argument[4], argument[5]);
}
