/*
 * Turns a push button into a latch over one output line: setGpio binds it once, and each click
 * flips state and hands it to the OutputButton helpers.
 */
#include "togglebp.h"

#include "outputbutton.h"

ToggleBp::ToggleBp(QWidget *parent)
    : QPushButton(parent),
      gpioNumber(-1),
      gpio(nullptr),
      state(-1)
{
}

void ToggleBp::setGpio(int gpio)
{
    if (!OutputButton::bind(this, gpio, gpioNumber, this->gpio, watcher, directionFile))
        return;
    // Connected only once bind has succeeded, so a repeated setGpio leaves the line and state
    // alone.
    connect(&watcher, &QFileSystemWatcher::fileChanged, this, &ToggleBp::modeChanged,
            Qt::UniqueConnection);
    connect(this, &QPushButton::clicked, this, &ToggleBp::clic, Qt::UniqueConnection);
    // From state -1 this drives the line low: a bound button starts gray.
    clic();
}

void ToggleBp::clic()
{
    if (!gpio)
        return;

    state = state == 0 ? 1 : 0;
    update();
}

void ToggleBp::update()
{
    OutputButton::writeLevel(this, gpio, state);
}

void ToggleBp::modeChanged()
{
    OutputButton::guardDirection(gpio, directionFile, state);
}
