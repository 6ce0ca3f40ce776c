#ifndef GPIOOUTPUT_H
#define GPIOOUTPUT_H

#include <QFile>
#include <QFileSystemWatcher>
#include <QPushButton>
#include <QTimer>

namespace velgor {
class GPIO;
}

// A momentary button: each click drives its line high for 100 ms. It shows
// the level it last wrote (blue high, gray low) and sets its line back to
// output whenever another program makes it an input.
class GpioOutput : public QPushButton
{
    Q_OBJECT

public:
    explicit GpioOutput(QWidget *parent = nullptr);

    void setGpio(int gpio);
    // Writes the level and restyles; hides QWidget::update() on purpose, the
    // repaint follows from the new style sheet.
    void update();

private slots:
    void clic();
    void modeChanged();

protected:
    int gpioNumber;
    velgor::GPIO *gpio;
    QFileSystemWatcher watcher;
    QFile directionFile;
    QTimer pulseTimer;
    int state;
};

#endif // GPIOOUTPUT_H
