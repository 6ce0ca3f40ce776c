#include "firstexposestart.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

FirstExposeStart::FirstExposeStart(QWidget *widget, QTimer *timer)
    : QObject(widget),
      widget(widget),
      timer(timer)
{
    limit.setSingleShot(true);
    limit.setInterval(exposeLimitMs);
    connect(&limit, &QTimer::timeout, this, &FirstExposeStart::release);
    // Its first run, held back or not, ends the holding back.
    connect(timer, &QTimer::timeout, this, &FirstExposeStart::stopWatching);
    widget->installEventFilter(this);
}

bool FirstExposeStart::eventFilter(QObject *watched, QEvent *event)
{
    if (done)
        return false;
    if (watched == widget && event->type() == QEvent::Show && !window) {
        // The native window exists by now; its expose has not come yet.
        window = widget->windowHandle();
        if (!window || !timer->isActive()) {
            stopWatching();
            return false;
        }
        timer->stop();
        window->installEventFilter(this);
        limit.start();
    } else if (watched == window && event->type() == QEvent::Expose && window->isExposed()) {
        // Filtered before the window paints: the paint and the first frame
        // come well within the timer's interval.
        release();
    }
    return false;
}

void FirstExposeStart::release()
{
    if (done)
        return;
    stopWatching();
    timer->start();
}

void FirstExposeStart::stopWatching()
{
    if (done)
        return;
    done = true;
    limit.stop();
    widget->removeEventFilter(this);
    if (window)
        window->removeEventFilter(this);
}
