#include "arriveeeau.h"

#include "saturation.h"

#include <QtGlobal>

ArriveeEau::ArriveeEau(QWidget *parent)
    : GpioInput(parent),
      interval_ms(50),
      debit_uL_ms(0)
{
    // A closed valve: binding then drives the line low instead of keeping
    // whatever level it had, so no water flows until someone opens it.
    state = 0;
    timer.setInterval(interval_ms);
    connect(&timer, &QTimer::timeout, this, &ArriveeEau::ticWater);
}

void ArriveeEau::setDebit_uL_ms(int debit_uL_ms)
{
    this->debit_uL_ms = debit_uL_ms;
}

void ArriveeEau::valueChanged()
{
    GpioInput::valueChanged();
    // Every write of 1 restarts the countdown, so writes coming faster than
    // a tick postpone the next one.
    if (state != 0)
        timer.start();
    else
        timer.stop();
}

void ArriveeEau::ticWater()
{
    // A flow rate too large for one tick's volume delivers the most the
    // signal can carry rather than a wrapped-round, opposite amount.
    const qint64 volume_uL = qint64(interval_ms) * debit_uL_ms;
    emit sendWater(saturated(volume_uL));
}
