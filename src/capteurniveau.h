#ifndef CAPTEURNIVEAU_H
#define CAPTEURNIVEAU_H

#include "gpiooutput.h"

// A level switch with hysteresis, shown as an output button: fed tank levels
// through checkNiveau(), it drives its line high once a level rises above
// the upper threshold and low once one falls below the lower threshold. The
// thresholds lie half the hysteresis either side of the switching point.
// Only the levels drive it; it takes no clicks.
class CapteurNiveau : public GpioOutput
{
    Q_OBJECT

public:
    explicit CapteurNiveau(QWidget *parent = nullptr);

    void setVolumeCheck_uL(int volume_uL);
    void setHysteresis_uL(int hysteresis_uL);

public slots:
    void checkNiveau(int volume_uL);

private:
    void computeSeuils();

    int volumeCheck_uL;
    int seuilBas_uL;
    int seuilHaut_uL;
    int hysteresis_uL;
};

#endif // CAPTEURNIVEAU_H
