#include "gpioinput.h"

#include "gpio.h"
#include "keptforever.h"
#include "linedescription.h"
#include "linetrace.h"

#include <QDebug>
#include <QtGlobal>

GpioInput::GpioInput(QWidget *parent)
    : QPushButton(parent),
      gpioNumber(-1),
      gpio(nullptr),
      state(-1)
{
    setDisabled(true);
    // Taken once from the geometry the widget has now; the panel later fixes
    // the lamp to a square, so a radius of half its side makes it round.
    radius = qMin(width(), height()) / 2;
}

void GpioInput::setGpio(int gpio)
{
    if (gpioNumber >= 0) {
        qDebug() << "erreur : gpio deja défini";
        return;
    }
    gpioNumber = gpio;
    if (LineTrace *trace = LineTrace::current())
        trace->bound(LineTrace::Lamp, gpio);

    this->gpio = keptForever(new velgor::GPIO(gpio));
    const velgor::GPIO_VALUE before = this->gpio->getValue();
    // A plain lamp keeps the level the line had; a subclass that starts with
    // a level of its own (the water inlet: low) writes that one.
    velgor::GPIO_VALUE level = velgor::HIGH;
    if (state == -1)
        level = before == velgor::HIGH ? velgor::HIGH : velgor::LOW;
    else if (state == 0)
        level = velgor::LOW;

    // An output at that level in one write: "out" would drive a line held
    // high low until the write-back below.
    this->gpio->setOutput(level);
    this->gpio->setEdgeType(velgor::BOTH);
    setText(QString::number(gpio));
    // Written back all the same, for a line whose direction cannot be set.
    this->gpio->setValue(level);

    // Watched only now, so that the write-back above raises no notification.
    watcher.addPath(QString::fromStdString(velgor::attributePath(gpio, "value")));
    connect(&watcher, &QFileSystemWatcher::fileChanged, this, &GpioInput::valueChanged,
            Qt::UniqueConnection);

    valueChanged();
}

void GpioInput::valueChanged()
{
    if (!gpio)
        return;

    qDebug() << "value changed broche " << gpioNumber;
    state = gpio->getValue() == velgor::HIGH ? 1 : 0;
    if (LineTrace *trace = LineTrace::current())
        trace->lampRead(gpioNumber, state);
    LineDescription::show(this, gpioNumber, state);
    const QString sheet = state
        ? QString("background-color: red;border-style: solid;border-color: black;border-width: 2px;border-radius: %1px;").arg(radius)
        : QString("background-color: gray;border-style: solid;border-color: black;border-width: 2px;border-radius: %1px;").arg(radius);
    // Qt repolishes and repaints for every style sheet it is given, even the
    // one the lamp already has; a program that rewrites a line's level at a
    // steady rate (a PWM loop, a watchdog) would pay that on every write.
    if (sheet != styleSheet())
        setStyleSheet(sheet);
}
