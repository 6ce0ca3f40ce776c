#ifndef ARRIVEEEAU_H
#define ARRIVEEEAU_H

#include "gpioinput.h"

#include <QTimer>

// A water inlet valve shown as a lamp: while its line reads high it delivers
// water in 50 ms ticks, each announced through sendWater() as the volume that
// the flow rate gives over one tick.
class ArriveeEau : public GpioInput
{
    Q_OBJECT

public:
    explicit ArriveeEau(QWidget *parent = nullptr);

    void setDebit_uL_ms(int debit_uL_ms);

signals:
    void sendWater(int volume_uL);

protected slots:
    void valueChanged() override;
    void ticWater();

private:
    int interval_ms;
    int debit_uL_ms;
    QTimer timer;
};

#endif // ARRIVEEEAU_H
