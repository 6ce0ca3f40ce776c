#include "cuveeau.h"

#include "saturation.h"

#include <QtGlobal>

CuveEau::CuveEau(QWidget *parent)
    : QProgressBar(parent),
      volumeCuve_uL(0),
      niveau_uL(0),
      debitFuite_ul_ms(0),
      interval_ms(200),
      lastValue(0),
      niveauAnnonce(false)
{
    timer.setInterval(interval_ms);
    setRange(0, 100);
    setValue(0);
    connect(&timer, &QTimer::timeout, this, &CuveEau::videFuite);
}

void CuveEau::setVolumeCuve_uL(int volume_uL)
{
    volumeCuve_uL = volume_uL;
    affiche();
}

void CuveEau::setDebitFuite_ul_ms(int debit_ul_ms)
{
    debitFuite_ul_ms = debit_ul_ms;
    if (debitFuite_ul_ms > 0)
        timer.start();
    else
        timer.stop();
}

void CuveEau::affiche()
{
    // A tank without capacity has nothing to fill.
    if (volumeCuve_uL == 0) {
        setValue(0);
        return;
    }
    // Formed in 64 bits: a level of a few tens of litres times 100 is past
    // the 32-bit range. Results outside 0..100 (a negative level, a level
    // above a lowered capacity) are ignored by the bar, which keeps its value.
    const qint64 percent = qint64(niveau_uL) * 100 / volumeCuve_uL;
    setValue(saturated(percent));
}

void CuveEau::getWater(int volume_uL)
{
    niveau_uL = qMin(volumeCuve_uL, saturated(qint64(niveau_uL) + volume_uL));
    affiche();
    reportNiveau();
}

void CuveEau::videFuite()
{
    const qint64 fuite_uL = qint64(debitFuite_ul_ms) * interval_ms;
    niveau_uL = qMax(0, saturated(qint64(niveau_uL) - fuite_uL));
    affiche();
    reportNiveau();
}

void CuveEau::reportNiveau()
{
    if (niveauAnnonce && lastValue == niveau_uL)
        return;
    niveauAnnonce = true;
    lastValue = niveau_uL;
    emit newNiveauEau(niveau_uL);
}
