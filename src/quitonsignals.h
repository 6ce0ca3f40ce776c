#ifndef QUITONSIGNALS_H
#define QUITONSIGNALS_H

class QCoreApplication;
class QSocketNotifier;

// SIGTERM (a desktop logout, a service stop) and SIGINT (Ctrl-C) end the
// event loop as closing the window does, so that the window and then the
// application are destroyed on the way out, and a leak check at exit sees
// the program as it really ends. A second one, once the program is on its
// way out, ends it at once, as the default would have.
//
// Made before the application object: the two signals are blocked here, so
// that every thread the toolkit starts inherits the block, and are read
// from a signalfd in the event loop instead. Blocked, they also cannot cut
// short the wait that follows a line's export.
class QuitOnSignals
{
public:
    QuitOnSignals();
    ~QuitOnSignals();
    QuitOnSignals(const QuitOnSignals &) = delete;
    QuitOnSignals &operator=(const QuitOnSignals &) = delete;

    // Once the application object exists: quit it when a signal comes.
    void watch(QCoreApplication *application);

private:
    int fd = -1;
};

#endif // QUITONSIGNALS_H
