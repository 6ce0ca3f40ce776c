#ifndef BENCH_RECORDER_H
#define BENCH_RECORDER_H

// The bench's protocol (protocol.h) for a measured Qt program. Recording goes
// to memory so that reporting costs the measured path nothing but a clock
// read.

#include "preloadname.h"
#include "protocol.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace bench {

// The bench starts every measured program under umockdev's preload, which
// maps /sys into a directory of the bench's own. Without it the program
// would drive this machine's real /sys/class/gpio.
inline void requirePreload(const char *program)
{
    if (!umockdevPreloadLoaded() || !std::getenv("UMOCKDEV_DIR")) {
        std::fprintf(stderr, "%s: not running under umockdev's preload; refusing to touch "
                             "/sys/class/gpio\n", program);
        std::exit(3);
    }
}

class Recorder : public QObject
{
public:
    Recorder()
        : input(STDIN_FILENO, QSocketNotifier::Read)
    {
        moments.reserve(1 << 20);
        connect(&input, &QSocketNotifier::activated, this, &Recorder::inputReady);
    }

    void record(char kind, int line, int level)
    {
        moments.push_back(Moment { kind, line, level, monotonicNs() });
    }

    static void ready()
    {
        std::printf(BENCH_READY "\n");
        std::fflush(stdout);
    }

    // Said at once, not at the end: the bench waits for it.
    static void exposed()
    {
        std::printf(BENCH_MOMENT_FORMAT, 'E', 0, 0, monotonicNs());
        std::fflush(stdout);
    }

private:
    void inputReady()
    {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) > 0)
            return;
        input.setEnabled(false);
        for (const Moment &m : moments)
            std::printf(BENCH_MOMENT_FORMAT, m.kind, m.line, m.level, m.ns);
        std::printf(BENCH_END "\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    }

    QSocketNotifier input;
    std::vector<Moment> moments;
};

// Reports the first expose of any window of the program.
class ExposeWatch : public QObject
{
protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (!seen && event->type() == QEvent::Expose) {
            seen = true;
            Recorder::exposed();
        }
        return false;
    }

private:
    bool seen = false;
};

} // namespace bench

#endif // BENCH_RECORDER_H
