#include "capteurniveau.h"

#include "saturation.h"

#include <QtGlobal>

CapteurNiveau::CapteurNiveau(QWidget *parent)
    : GpioOutput(parent),
      volumeCheck_uL(0),
      seuilBas_uL(0),
      seuilHaut_uL(0),
      hysteresis_uL(0)
{
    state = 0;
    setEnabled(false);
}

void CapteurNiveau::setVolumeCheck_uL(int volume_uL)
{
    volumeCheck_uL = volume_uL;
    computeSeuils();
}

void CapteurNiveau::setHysteresis_uL(int hysteresis_uL)
{
    this->hysteresis_uL = hysteresis_uL;
    computeSeuils();
}

void CapteurNiveau::computeSeuils()
{
    // Each setter works from the stored other value, so they may come in
    // either order. A threshold beyond the 32-bit range stays at its limit:
    // wrapped round, a switching point near the top would switch at once.
    const int half = hysteresis_uL / 2;
    seuilHaut_uL = saturated(qint64(volumeCheck_uL) + half);
    seuilBas_uL = saturated(qint64(volumeCheck_uL) - half);
}

void CapteurNiveau::checkNiveau(int volume_uL)
{
    // Before binding there is no line to drive. The sample is dropped and the
    // switch stays off, so that binding still starts from off with its pulse.
    if (!gpio)
        return;

    if (state == 0) {
        if (volume_uL > seuilHaut_uL) {
            state = 1;
            GpioOutput::update();
        }
    } else if (volume_uL < seuilBas_uL) {
        state = 0;
        GpioOutput::update();
    }
}
