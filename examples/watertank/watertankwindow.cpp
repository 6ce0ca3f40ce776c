#include "watertankwindow.h"

#include "arriveeeau.h"
#include "capteurniveau.h"
#include "cuveeau.h"

#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// A one-litre tank. Open, the inlet gives 200 µL/ms (10 mL a tick); the
// leak takes 50 µL/ms all the time. The tank thus fills at a net 150 mL/s and
// drains at 50 mL/s: full in under 7 s, and back below the switch's lower
// threshold some 10 s after the inlet is closed.
const int capacity_uL = 1000000;
const int inflow_uL_ms = 200;
const int leak_ul_ms = 50;
// Switching point 60 %, band 20 %: on above 70 %, off below 50 %.
const int switchingPoint_uL = 600000;
const int hysteresis_uL = 200000;

} // namespace

WaterTankWindow::WaterTankWindow(QWidget *parent)
    : QWidget(parent),
      inlet(new ArriveeEau(this)),
      tank(new CuveEau(this)),
      levelSwitch(new CapteurNiveau(this))
{
    setWindowTitle(tr("Water tank"));

    // The lamp takes its corner radius from its size when created (100 × 30,
    // so 15 px); fixed to 30 × 30 it is round, like the panel's lamps.
    inlet->setFixedSize(30, 30);
    inlet->setDebit_uL_ms(inflow_uL_ms);

    tank->setVolumeCuve_uL(capacity_uL);
    tank->setMinimumWidth(250);

    levelSwitch->setVolumeCheck_uL(switchingPoint_uL);
    levelSwitch->setHysteresis_uL(hysteresis_uL);
    levelSwitch->setFixedWidth(60);

    connect(inlet, &ArriveeEau::sendWater, tank, &CuveEau::getWater);
    connect(tank, &CuveEau::newNiveauEau, levelSwitch, &CapteurNiveau::checkNiveau);
    // After the switch's connection, so that the switch has taken each level
    // in when the window reports it.
    connect(tank, &CuveEau::newNiveauEau, this, &WaterTankWindow::showSwitch);
    connect(tank, &QProgressBar::valueChanged, this, &WaterTankWindow::showLevel);

    auto *form = new QFormLayout;
    form->addRow(tr("Water inlet, line %1 (open while high)").arg(inletLine), inlet);
    form->addRow(tr("Tank, 1 L, leaking 50 mL/s"), tank);
    form->addRow(tr("Level switch, line %1 (on above 70 %, off below 50 %)").arg(switchLine),
                 levelSwitch);

    auto *hint = new QLabel(tr("With the panel running, its button %1 opens and closes the inlet, "
                               "and its lamp %2 lights while the level switch is on.")
                                    .arg(inletLine).arg(switchLine));
    hint->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(hint);
}

void WaterTankWindow::bind()
{
    inlet->setGpio(inletLine);
    levelSwitch->setGpio(switchLine);
    // Started only now: a leak tick overdue from the blocking bindings would
    // report the empty tank within the switch's binding pulse and cut it
    // short, and the pulse's pending end would then start a second one.
    tank->setDebitFuite_ul_ms(leak_ul_ms);
    std::printf("watertank: inlet on line %d, level switch on line %d\n", inletLine, switchLine);
    std::fflush(stdout);
}

// Followed from a terminal, or by a test, without looking at the window: in
// steps a person can follow. A full tank with the inlet open swings between
// 99 and 100 % five times a second, and that is no news.
void WaterTankWindow::showLevel(int percent)
{
    int step = -1;
    if (percent >= shownLevel + 10)
        step = percent / 10 * 10;
    else if (percent <= shownLevel - 10)
        step = (percent + 9) / 10 * 10;
    if (step < 0)
        return;
    shownLevel = step;
    std::printf("watertank: tank %d %%\n", step);
    std::fflush(stdout);
}

void WaterTankWindow::showSwitch()
{
    // The switch keeps its level to itself; its colour tells it, blue on.
    const bool on = levelSwitch->styleSheet().contains(QLatin1String("background-color: blue"));
    if (on == switchShownOn)
        return;
    switchShownOn = on;
    std::printf("watertank: level switch %s\n", on ? "on" : "off");
    std::fflush(stdout);
}
