#ifndef BENCH_MOMENTLOG_H
#define BENCH_MOMENTLOG_H

// The bench's protocol (protocol.h) for a measured Qt program: the log of
// the moments it measures (a change seen, a paint, ...). The log stays
// in memory, so that reporting costs the measured path nothing but a clock
// read.

#include "preloadname.h"
#include "protocol.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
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

class MomentLog : public QObject
{
public:
    MomentLog()
        : input(STDIN_FILENO, QSocketNotifier::Read)
    {
        moments.reserve(1 << 20);
        connect(&input, &QSocketNotifier::activated, this, &MomentLog::inputReady);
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

    // Called when the bench asks for the report, before it is written.
    std::function<void()> beforeReport;

    // What the screen shows of each lamp, from a grab of the window as the
    // window system has it: a moment of kind C per lamp, level 1 for red, 0
    // for gray, -1 for anything else.
    void recordColours(QWidget *window, const std::vector<std::pair<int, QWidget *>> &lamps)
    {
        QCoreApplication::processEvents();
        QWindow *handle = window->windowHandle();
        QScreen *screen = handle ? handle->screen() : QGuiApplication::primaryScreen();
        const QImage shot = screen->grabWindow(window->winId()).toImage();
        for (const auto &lamp : lamps) {
            // Above the lamp's number, inside its border.
            const QPoint at = lamp.second->mapTo(window, QPoint(lamp.second->width() / 2, 5))
                * shot.devicePixelRatio();
            int level = -1;
            if (shot.valid(at)) {
                const QColor c = shot.pixelColor(at);
                if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
                    level = 1;
                else if (qAbs(c.red() - 128) < 40 && qAbs(c.red() - c.green()) < 16 && qAbs(c.red() - c.blue()) < 16)
                    level = 0;
            }
            record('C', lamp.first, level);
        }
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
        if (beforeReport)
            beforeReport();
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
            MomentLog::exposed();
        }
        return false;
    }

private:
    bool seen = false;
};

} // namespace bench

#endif // BENCH_MOMENTLOG_H
