#include "quitonsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>

#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t quitSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

QuitOnSignals::QuitOnSignals()
{
    const sigset_t set = quitSignals();
    // Without a signalfd the signals keep their default action.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0)
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

QuitOnSignals::~QuitOnSignals()
{
    if (fd >= 0)
        close(fd);
}

void QuitOnSignals::watch(QCoreApplication *application)
{
    if (fd < 0)
        return;
    // A child of the application, so that it goes before the event
    // dispatcher it is registered with.
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, application);
    const int signalFd = fd;
    QObject::connect(notifier, &QSocketNotifier::activated, application, [notifier, signalFd] {
        signalfd_siginfo info;
        if (read(signalFd, &info, sizeof info) != ssize_t(sizeof info))
            return;
        notifier->setEnabled(false);
        // The next one takes the default action: this thread no longer
        // blocks it, and the kernel gives it to a thread that does not.
        const sigset_t set = quitSignals();
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        QCoreApplication::quit();
    });
}
