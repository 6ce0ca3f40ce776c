// The panel's own classes, as the bench measures them: the lamp (GpioInput),
// the momentary button's direction guard (GpioOutput) and the main window.
// The subclass only adds clock reads after the lamp's own work.
//
//   lampprobe lamps N    lamps on lines 1..N in a shown window
//   lampprobe guard L    a momentary button on line L
//   lampprobe window     the panel's main window; reports its first expose

#include "recorder.h"

#include "gpioinput.h"
#include "gpiooutput.h"
#include "mainwindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

bench::Recorder *recorder = nullptr;

class ProbeLamp : public GpioInput
{
public:
    using GpioInput::GpioInput;

protected:
    void valueChanged() override
    {
        GpioInput::valueChanged();
        recorder->record('R', gpioNumber, state);
    }

    void paintEvent(QPaintEvent *event) override
    {
        GpioInput::paintEvent(event);
        recorder->record('P', gpioNumber, state);
    }
};

} // namespace

int main(int argc, char **argv)
{
    bench::requirePreload("lampprobe");
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: lampprobe lamps N | guard LINE | window\n");
        return 2;
    }
    const char *mode = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 1;

    bench::Recorder record;
    recorder = &record;

    if (std::strcmp(mode, "window") == 0) {
        bench::ExposeWatch expose;
        application.installEventFilter(&expose);
        MainWindow window;
        window.show();
        return application.exec();
    }

    QWidget panel;
    QHBoxLayout layout(&panel);
    std::vector<std::unique_ptr<QWidget>> widgets;
    if (std::strcmp(mode, "lamps") == 0) {
        for (int line = 1; line <= count; ++line) {
            auto lamp = std::make_unique<ProbeLamp>(&panel);
            lamp->setFixedSize(30, 30);
            layout.addWidget(lamp.get());
            lamp->setGpio(line);
            widgets.push_back(std::move(lamp));
        }
    } else if (std::strcmp(mode, "guard") == 0) {
        auto button = std::make_unique<GpioOutput>(&panel);
        layout.addWidget(button.get());
        button->setGpio(count);
        widgets.push_back(std::move(button));
    } else {
        std::fprintf(stderr, "lampprobe: unknown mode %s\n", mode);
        return 2;
    }
    panel.show();
    bench::Recorder::ready();
    const int status = application.exec();
    widgets.clear();
    return status;
}
