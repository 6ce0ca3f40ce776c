// The panel's own classes, as the bench measures them: the lamp (GpioInput),
// the momentary button's direction guard (GpioOutput) and the main window.
// The subclass only adds clock reads after the lamp's own work.
//
//   lampprobe lamps N    lamps on lines 1..N in a shown window
//   lampprobe panel N    lamps on lines 1..N in a window of 24 widgets, the
//                        buttons on lines 17..24
//   lampprobe guard L    a momentary button on line L
//   lampprobe window     the panel's main window; reports its first expose
//   lampprobe binding    the panel's main window as it binds; reports when
//                        each lamp starts to paint, and at which level

#include "momentlog.h"

#include "gpioinput.h"
#include "gpiooutput.h"
#include "mainwindow.h"
#include "togglebp.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

bench::MomentLog *momentLog = nullptr;

class ProbeLamp : public GpioInput
{
public:
    using GpioInput::GpioInput;

protected:
    void valueChanged() override
    {
        // N: the notification reached the lamp (for a look at where a
        // write's time goes; the bench's figures do not use it).
        momentLog->record('N', gpioNumber, state);
        GpioInput::valueChanged();
        momentLog->record('R', gpioNumber, state);
    }

    void paintEvent(QPaintEvent *event) override
    {
        GpioInput::paintEvent(event);
        momentLog->record('P', gpioNumber, state);
    }
};

// The main window's lamps cannot be subclassed: a paint is seen as it
// starts, its level from the style sheet the lamp has by then.
class PaintWatch : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        auto *lamp = qobject_cast<GpioInput *>(watched);
        if (!lamp || !lamp->objectName().startsWith("input_"))
            return false;
        const QString sheet = lamp->styleSheet();
        const int level = sheet.startsWith("background-color: red") ? 1
            : sheet.startsWith("background-color: gray") ? 0 : -1;
        if (level >= 0)
            momentLog->record('P', lamp->objectName().mid(6).toInt(), level);
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    bench::requirePreload("lampprobe");
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: lampprobe lamps N | panel N | guard LINE | window | binding\n");
        return 2;
    }
    const char *mode = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 1;

    bench::MomentLog record;
    momentLog = &record;

    if (std::strcmp(mode, "window") == 0) {
        bench::ExposeWatch expose;
        application.installEventFilter(&expose);
        MainWindow window;
        window.show();
        return application.exec();
    }
    if (std::strcmp(mode, "binding") == 0) {
        PaintWatch paints;
        application.installEventFilter(&paints);
        MainWindow window;
        window.show();
        bench::MomentLog::ready();
        return application.exec();
    }

    QWidget panel;
    auto *rows = new QVBoxLayout(&panel);
    auto *top = new QHBoxLayout;
    rows->addLayout(top);
    std::vector<std::unique_ptr<QWidget>> widgets;
    std::vector<std::pair<int, QWidget *>> lamps;
    const bool whole = std::strcmp(mode, "panel") == 0;
    if (std::strcmp(mode, "lamps") == 0 || whole) {
        for (int line = 1; line <= count; ++line) {
            auto lamp = std::make_unique<ProbeLamp>(&panel);
            lamp->setFixedSize(30, 30);
            top->addWidget(lamp.get());
            lamp->setGpio(line);
            lamps.emplace_back(line, lamp.get());
            widgets.push_back(std::move(lamp));
        }
        record.beforeReport = [&] { record.recordColours(&panel, lamps); };
    } else if (std::strcmp(mode, "guard") == 0) {
        auto button = std::make_unique<GpioOutput>(&panel);
        top->addWidget(button.get());
        button->setGpio(count);
        widgets.push_back(std::move(button));
    } else {
        std::fprintf(stderr, "lampprobe: unknown mode %s\n", mode);
        return 2;
    }
    if (whole) {
        // The panel's second row, bound as the binder binds it.
        panel.resize(700, 413);
        auto *bottom = new QHBoxLayout;
        rows->addLayout(bottom);
        rows->addStretch();
        for (int k = 0; k < 8; ++k) {
            std::unique_ptr<QPushButton> button;
            if (k < 4) {
                auto momentary = std::make_unique<GpioOutput>(&panel);
                momentary->setGpio(17 + k);
                button = std::move(momentary);
            } else {
                auto latching = std::make_unique<ToggleBp>(&panel);
                latching->setGpio(17 + k);
                button = std::move(latching);
            }
            bottom->addWidget(button.get());
            widgets.push_back(std::move(button));
        }
    }
    panel.show();
    bench::MomentLog::ready();
    const int status = application.exec();
    widgets.clear();
    return status;
}
