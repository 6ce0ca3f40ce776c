/*
 * Makes a pulse from one toggle, clic(): on a low line it raises the level and starts a 100 ms
 * single-shot timer, whose timeout calls clic() again to lower it.
 */
#include "gpiooutput.h"

#include "outputbutton.h"

GpioOutput::GpioOutput(QWidget *parent)
    : QPushButton(parent),
      gpioNumber(-1),
      gpio(nullptr),
      state(-1)
{
    pulseTimer.setInterval(100);
    pulseTimer.setSingleShot(true);
    connect(&pulseTimer, &QTimer::timeout, this, &GpioOutput::clic);
}

void GpioOutput::setGpio(int gpio)
{
    // The parameter hides the member of the same name, hence this->gpio.
    if (!OutputButton::bind(this, gpio, gpioNumber, this->gpio, watcher, directionFile))
        return;
    connect(&watcher, &QFileSystemWatcher::fileChanged, this, &GpioOutput::modeChanged,
            Qt::UniqueConnection);
    connect(this, &QPushButton::clicked, this, &GpioOutput::clic, Qt::UniqueConnection);
    // From state -1 this drives the line low: a bound button starts gray.
    clic();
}

void GpioOutput::clic()
{
    // Without a line, state stays -1, so the first call after binding still goes low.
    if (!gpio)
        return;

    if (state != 0) {
        state = 0;
    } else {
        state = 1;
        pulseTimer.start();
    }
    update();
}

void GpioOutput::update()
{
    OutputButton::writeLevel(this, gpio, state);
}

void GpioOutput::modeChanged()
{
    OutputButton::guardDirection(gpio, directionFile, state);
}
