#ifndef WATERTANKWINDOW_H
#define WATERTANKWINDOW_H

#include <QWidget>

class ArriveeEau;
class CapteurNiveau;
class CuveEau;

// A water tank process on two of the panel's lines: the panel's first
// latching button opens the inlet, and the panel's last lamp shows the level
// switch.
class WaterTankWindow : public QWidget
{
    Q_OBJECT

public:
    static const int inletLine = 21;
    static const int switchLine = 16;

    explicit WaterTankWindow(QWidget *parent = nullptr);

    // Binds the inlet and the switch to their lines. Each binding blocks for
    // the line's export wait, so it is best done once the window shows.
    void bind();

private:
    void showLevel(int percent);
    void showSwitch();

    ArriveeEau *inlet;
    CuveEau *tank;
    CapteurNiveau *levelSwitch;
    // What the console was last told: a multiple of 10 %, and the switch.
    int shownLevel = 0;
    bool switchShownOn = false;
};

#endif // WATERTANKWINDOW_H
