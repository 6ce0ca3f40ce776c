// Qt's floor: the smallest Qt program that does what the panel's widgets do,
// against which the bench sets the panel's figures. One QFileSystemWatcher,
// one read per notification, one style sheet when the level changes.
//
//   qtfloor lamps N    lamps on lines 1..N in a shown window
//   qtfloor guard L    sets line L's direction back to out when it reads in
//   qtfloor window     a bare window of 24 buttons; reports its first expose

#include "recorder.h"

#include <QApplication>
#include <QFile>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

bench::Recorder *recorder = nullptr;

const QString redSheet = QStringLiteral("background-color: red;border-style: solid;border-color: black;border-width: 2px;border-radius: 15px;");
const QString graySheet = QStringLiteral("background-color: gray;border-style: solid;border-color: black;border-width: 2px;border-radius: 15px;");

QByteArray firstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readLine().trimmed();
}

class FloorLamp : public QPushButton
{
public:
    FloorLamp(int line, QWidget *parent)
        : QPushButton(QString::number(line), parent),
          line(line),
          path(QString("/sys/class/gpio/gpio%1/value").arg(line))
    {
        setFixedSize(30, 30);
        watcher.addPath(path);
        connect(&watcher, &QFileSystemWatcher::fileChanged, this, &FloorLamp::reread);
        reread();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPushButton::paintEvent(event);
        recorder->record('P', line, level);
    }

private:
    void reread()
    {
        level = firstLine(path) == "0" ? 0 : 1;
        const QString &sheet = level ? redSheet : graySheet;
        if (sheet != styleSheet())
            setStyleSheet(sheet);
        recorder->record('R', line, level);
    }

    int line;
    int level = -1;
    QString path;
    QFileSystemWatcher watcher;
};

class FloorGuard : public QObject
{
public:
    explicit FloorGuard(int line)
        : path(QString("/sys/class/gpio/gpio%1/direction").arg(line))
    {
        watcher.addPath(path);
        connect(&watcher, &QFileSystemWatcher::fileChanged, this, &FloorGuard::check);
    }

private:
    void check()
    {
        if (!firstLine(path).startsWith("in"))
            return;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            file.write("out");
    }

    QString path;
    QFileSystemWatcher watcher;
};

} // namespace

int main(int argc, char **argv)
{
    bench::requirePreload("qtfloor");
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: qtfloor lamps N | guard LINE | window\n");
        return 2;
    }
    const char *mode = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 1;

    bench::Recorder record;
    recorder = &record;
    bench::ExposeWatch expose;

    QWidget window;
    std::vector<std::unique_ptr<QObject>> parts;
    if (std::strcmp(mode, "lamps") == 0) {
        auto *layout = new QHBoxLayout(&window);
        for (int line = 1; line <= count; ++line) {
            auto lamp = std::make_unique<FloorLamp>(line, &window);
            layout->addWidget(lamp.get());
            parts.push_back(std::move(lamp));
        }
    } else if (std::strcmp(mode, "guard") == 0) {
        parts.push_back(std::make_unique<FloorGuard>(count));
    } else if (std::strcmp(mode, "window") == 0) {
        // The panel's window without its lines: two rows of buttons.
        application.installEventFilter(&expose);
        window.resize(700, 413);
        auto *rows = new QVBoxLayout(&window);
        auto *lamps = new QHBoxLayout;
        auto *buttons = new QHBoxLayout;
        rows->addLayout(lamps);
        rows->addLayout(buttons);
        for (int line = 1; line <= 24; ++line) {
            auto button = std::make_unique<QPushButton>(QString::number(line), &window);
            button->setFixedSize(30, 30);
            (line <= 16 ? lamps : buttons)->addWidget(button.get());
            parts.push_back(std::move(button));
        }
    } else {
        std::fprintf(stderr, "qtfloor: unknown mode %s\n", mode);
        return 2;
    }
    window.show();
    bench::Recorder::ready();
    const int status = application.exec();
    parts.clear();
    return status;
}
