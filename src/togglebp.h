#ifndef TOGGLEBP_H
#define TOGGLEBP_H

#include <QFile>
#include <QFileSystemWatcher>
#include <QPushButton>

namespace velgor {
class GPIO;
}

// A latching button: each click flips its line. It shows the level it last
// wrote (blue high, gray low) and sets its line back to output whenever
// another program makes it an input.
class ToggleBp : public QPushButton
{
    Q_OBJECT

public:
    explicit ToggleBp(QWidget *parent = nullptr);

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
    int state;
};

#endif // TOGGLEBP_H
