#include "watertankwindow.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    WaterTankWindow window;
    window.show();
    // Bound from the event loop, so that the window is up while the two
    // exports wait for the lines to settle.
    QTimer::singleShot(0, &window, &WaterTankWindow::bind);
    return app.exec();
}
