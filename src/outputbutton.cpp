#include "outputbutton.h"

#include "gpio.h"
#include "keptforever.h"
#include "lineclaim.h"
#include "linedescription.h"
#include "linetrace.h"

#include <QDebug>
#include <QFile>
#include <QFileSystemWatcher>
#include <QPushButton>

#include <cstdio>

namespace {

// A write the kernel refused left the line as it was: the trace shows lines,
// and standard error has the refusal.
void traceWrite(velgor::GPIO *gpio, int state, int written)
{
    if (LineTrace *trace = LineTrace::current()) {
        if (written == 0)
            trace->buttonWrote(gpio->getNumber(), state != 0 ? 1 : 0);
    }
}

} // namespace

namespace OutputButton {

bool bind(QPushButton *button, int number, int &gpioNumber, velgor::GPIO *&gpio,
          QFileSystemWatcher &watcher, QFile &directionFile)
{
    if (gpioNumber >= 0) {
        qDebug() << "erreur : gpio deja défini";
        return false;
    }
    gpioNumber = number;
    LineTrace *const trace = LineTrace::current();
    if (trace)
        trace->bound(LineTrace::Button, number);

    // Never deleted: the line stays exported, as an output at its last level,
    // after the button and the panel are gone.
    velgor::GPIO *const line = keptForever(new velgor::GPIO(number));
    button->setText(QString::number(number));
    // Its writes would undo the other panel's: the binding's "out" and 0
    // drop a latched level, and two guards would fight over the direction.
    if (!LineClaim::drive(number)) {
        std::fprintf(stderr, "gpiopanel: line %d is driven by another running panel's button: this one "
                             "leaves it as it is\n", number);
        button->setEnabled(false);
        return true;
    }
    gpio = line;
    if (gpio->setDirection(velgor::OUTPUT) == 0 && trace)
        trace->buttonDirection(number, true);
    gpio->setEdgeType(velgor::BOTH);

    // Watched only after the direction was written, so that the binding's
    // own write raises no notification.
    const QString path = QString::fromStdString(velgor::attributePath(number, "direction"));
    watcher.addPath(path);
    directionFile.setFileName(path);
    return true;
}

void writeLevel(QPushButton *button, velgor::GPIO *gpio, int state)
{
    if (!gpio)
        return;

    if (state) {
        traceWrite(gpio, state, gpio->setValue(velgor::HIGH));
        button->setStyleSheet("background-color: blue;border-style: solid;border-color: black;border-width: 2px;");
    } else {
        traceWrite(gpio, state, gpio->setValue(velgor::LOW));
        button->setStyleSheet("background-color: gray;border-style: solid;border-color: black;border-width: 2px;");
    }
    LineDescription::show(button, gpio->getNumber(), state);
}

void guardDirection(velgor::GPIO *gpio, QFile &directionFile, int state)
{
    if (!gpio)
        return;

    qDebug() << "mode changed !";
    // A file that cannot be opened reads as nothing, and nothing is written.
    QByteArray line;
    if (directionFile.open(QIODevice::ReadOnly)) {
        line = directionFile.readLine();
        directionFile.close();
    }

    // Our own write notifies too; it reads out, so the guard stops.
    if (!QString::fromLatin1(line.constData()).startsWith("in"))
        return;
    LineTrace *const trace = LineTrace::current();
    if (trace)
        trace->buttonDirection(gpio->getNumber(), false);
    // Back to output at the level the button shows, in one write: "out" then
    // the level would drive a latched-on line low for a moment, and a button
    // showing on over a low line would change nothing at its next click. The
    // colour is right already.
    const int written = gpio->setOutput(state != 0 ? velgor::HIGH : velgor::LOW);
    if (written == 0 && trace)
        trace->buttonDirection(gpio->getNumber(), true);
    traceWrite(gpio, state, written);
}

} // namespace OutputButton
