#ifndef GPIOINPUT_H
#define GPIOINPUT_H

#include <QFileSystemWatcher>
#include <QPushButton>

namespace velgor {
class GPIO;
}

// A round lamp that shows the level of one GPIO line: red when the line's
// value file reads high, gray otherwise. It follows every write to that
// file, whichever program on the board makes it.
class GpioInput : public QPushButton
{
    Q_OBJECT

public:
    explicit GpioInput(QWidget *parent = nullptr);

    void setGpio(int gpio);

protected slots:
    virtual void valueChanged();

protected:
    int gpioNumber;
    int radius;
    // Never deleted: deleting it would unexport the line, and the line is
    // meant to stay exported at its level after the panel is gone.
    velgor::GPIO *gpio;
    QFileSystemWatcher watcher;
    int state;
};

#endif // GPIOINPUT_H
