#ifndef FIRSTEXPOSESTART_H
#define FIRSTEXPOSESTART_H

#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;
class QWindow;

// Holds back the first run of a widget's single-shot timer until the window
// system has put the widget's window on screen, when the widget is shown
// before that timer has run. The binder's first step blocks for a line's
// export wait; run before the first expose, it keeps the window off the
// screen for that long. A widget never shown, or shown after the timer has
// run, keeps its timer as it was. Once the timer has run, or after the
// first expose, this does nothing more.
class FirstExposeStart : public QObject
{
    Q_OBJECT

public:
    // The object is a child of the widget and goes with it.
    FirstExposeStart(QWidget *widget, QTimer *timer);

    // A window shown but not exposed in this time (minimised, on another
    // desktop, a display that never exposes) starts the timer all the same,
    // so that its lines are bound.
    static const int exposeLimitMs = 1000;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void release();
    void stopWatching();

    QWidget *widget;
    QTimer *timer;
    QPointer<QWindow> window;
    QTimer limit;
    bool done = false;
};

#endif // FIRSTEXPOSESTART_H
