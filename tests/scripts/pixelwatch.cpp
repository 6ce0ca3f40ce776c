// pixelwatch X Y: on the X display of $DISPLAY, for each line "red" or
// "gray" on standard input, waits until the screen's pixel at X, Y shows
// that colour and answers the time it did (ms since the epoch), or
// "timeout" after 5 s. The web page suite's measure of when a write shows
// on the display itself, beside when it shows in the browser.
#include <QDateTime>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: pixelwatch X Y\n");
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    std::string wanted;
    while (std::getline(std::cin, wanted)) {
        const QDeadlineTimer deadline(5000);
        bool seen = false;
        while (!seen && !deadline.hasExpired()) {
            const QRgb pixel = screen->grabWindow(0, x, y, 1, 1).toImage().pixel(0, 0);
            const bool red = qRed(pixel) > 180 && qGreen(pixel) < 90 && qBlue(pixel) < 90;
            seen = red == (wanted == "red");
        }
        if (seen)
            std::printf("%lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        else
            std::printf("timeout\n");
        std::fflush(stdout);
    }
    return 0;
}
