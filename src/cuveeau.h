#ifndef CUVEEAU_H
#define CUVEEAU_H

#include <QProgressBar>
#include <QTimer>

// A simulated water tank drawn as a progress bar: it holds a volume of water
// up to its capacity, shows the fill level as a percentage, takes water in
// through getWater() and loses it through a constant leak on its own timer.
// Every change of level is announced through newNiveauEau().
class CuveEau : public QProgressBar
{
    Q_OBJECT

public:
    explicit CuveEau(QWidget *parent = nullptr);

    void setVolumeCuve_uL(int volume_uL);
    void setDebitFuite_ul_ms(int debit_ul_ms);
    void affiche();
    void videFuite();

public slots:
    void getWater(int volume_uL);

signals:
    void newNiveauEau(int volume_uL);

private:
    void reportNiveau();

    int volumeCuve_uL;
    int niveau_uL;
    QTimer timer;
    int debitFuite_ul_ms;
    int interval_ms;
    // The level this tank announced last. One memory for filling and leaking
    // alike, so that any return to an earlier level is announced too.
    int lastValue;
    bool niveauAnnonce;
};

#endif // CUVEEAU_H
