// Qt's floors, against which the bench sets the panel's figures. The design
// floor does what the panel's widgets do in the least code: a watcher per
// lamp, one read per notification, one style sheet when the level changes.
// The drawn floor (drawnlamp.h) is the least Qt lamp that looks the same.
//
//   qtfloor lamps N        design-floor lamps on lines 1..N in a shown window
//   qtfloor drawn N        drawn lamps on lines 1..N, one shared watcher
//   qtfloor panel N        the design-floor lamps in a window of 24 widgets,
//                          the buttons guarding lines 17..24
//   qtfloor drawnpanel N   the drawn lamps in such a window
//   qtfloor guard L        sets line L back to output, at its level, when it reads in
//   qtfloor window         a bare window of 24 buttons; reports its first expose

#include "drawnlamp.h"
#include "momentlog.h"

#include <QApplication>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

bench::MomentLog *momentLog = nullptr;

const QString redSheet = QStringLiteral("background-color: red;border-style: solid;border-color: black;border-width: 2px;border-radius: 15px;");
const QString graySheet = QStringLiteral("background-color: gray;border-style: solid;border-color: black;border-width: 2px;border-radius: 15px;");

// A value or direction file read as the panel reads it: one open, one read,
// one close. QFile would add two fstat(2) and a second read(2) to find the
// end, and on the board every one of them is a round trip to its server:
// slack in the floor that would hide a lamp reading its file twice.
QByteArray firstLine(const QByteArray &path)
{
    char text[64];
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    const ssize_t got = ::read(fd, text, sizeof text);
    ::close(fd);
    if (got <= 0)
        return QByteArray();
    QByteArray line(text, int(got));
    const int end = line.indexOf('\n');
    return (end < 0 ? line : line.left(end)).trimmed();
}

// One open, one write, one close: sysfs takes one value per write(2).
void writeLine(const QByteArray &path, const QByteArray &text)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::write(fd, text.constData(), size_t(text.size())) < 0)
        std::perror("qtfloor: write");
    ::close(fd);
}

class FloorLamp : public QPushButton
{
public:
    FloorLamp(int line, QWidget *parent)
        : QPushButton(QString::number(line), parent),
          line(line),
          path(QString("/sys/class/gpio/gpio%1/value").arg(line).toLocal8Bit())
    {
        setFixedSize(30, 30);
        watcher.addPath(QString::fromLocal8Bit(path));
        connect(&watcher, &QFileSystemWatcher::fileChanged, this, &FloorLamp::reread);
        reread();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPushButton::paintEvent(event);
        momentLog->record('P', line, level);
    }

private:
    void reread()
    {
        momentLog->record('N', line, level);
        level = firstLine(path) == "0" ? 0 : 1;
        const QString &sheet = level ? redSheet : graySheet;
        if (sheet != styleSheet())
            setStyleSheet(sheet);
        momentLog->record('R', line, level);
    }

    int line;
    int level = -1;
    QByteArray path;
    QFileSystemWatcher watcher;
};

class FloorGuard : public QObject
{
public:
    explicit FloorGuard(int line)
        : path(QString("/sys/class/gpio/gpio%1/direction").arg(line).toLocal8Bit())
    {
        watcher.addPath(QString::fromLocal8Bit(path));
        connect(&watcher, &QFileSystemWatcher::fileChanged, this, &FloorGuard::check);
    }

private:
    // Back to output at the level the button drives, in one write, as the
    // kernel takes it: "out" alone would drive the line low.
    void check()
    {
        if (!firstLine(path).startsWith("in"))
            return;
        writeLine(path, level ? "high" : "low");
    }

    int level = 0;
    QByteArray path;
    QFileSystemWatcher watcher;
};

} // namespace

int main(int argc, char **argv)
{
    bench::requirePreload("qtfloor");
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: qtfloor lamps N | drawn N | panel N | drawnpanel N | guard LINE | window\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 1;

    bench::MomentLog record;
    momentLog = &record;
    bench::ExposeWatch expose;
    bench::SharedWatcher shared;

    QWidget window;
    std::vector<std::unique_ptr<QObject>> parts;
    std::vector<std::pair<int, QWidget *>> lamps;
    const bool drawn = mode == "drawn" || mode == "drawnpanel";
    if (mode == "lamps" || mode == "drawn" || mode == "panel" || mode == "drawnpanel") {
        const bool whole = mode == "panel" || mode == "drawnpanel";
        // The whole window: the lamps' row over a row of eight buttons, as
        // the panel's window has them.
        if (whole)
            window.resize(700, 413);
        auto *rows = new QVBoxLayout(&window);
        auto *top = new QHBoxLayout;
        rows->addLayout(top);
        for (int line = 1; line <= count; ++line) {
            QWidget *lamp = nullptr;
            if (drawn) {
                auto *drawnLamp = new bench::DrawnLamp(line, &record, &window);
                shared.add(line, drawnLamp);
                lamp = drawnLamp;
            } else {
                auto floorLamp = std::make_unique<FloorLamp>(line, &window);
                lamp = floorLamp.get();
                parts.push_back(std::move(floorLamp));
            }
            top->addWidget(lamp);
            lamps.emplace_back(line, lamp);
        }
        if (whole) {
            auto *bottom = new QHBoxLayout;
            rows->addLayout(bottom);
            for (int k = 1; k <= 8; ++k) {
                auto *button = new QPushButton(QString::number(16 + k), &window);
                button->setFixedWidth(40);
                bottom->addWidget(button);
                // Each of the panel's buttons guards its line's direction;
                // the drawn window is only the lamps' look.
                if (!drawn)
                    parts.push_back(std::make_unique<FloorGuard>(16 + k));
            }
            rows->addStretch();
        }
        record.beforeReport = [&] { record.recordColours(&window, lamps); };
    } else if (mode == "guard") {
        parts.push_back(std::make_unique<FloorGuard>(count));
    } else if (mode == "window") {
        // The panel's window without its lines: two rows of buttons.
        application.installEventFilter(&expose);
        window.resize(700, 413);
        auto *rows = new QVBoxLayout(&window);
        auto *top = new QHBoxLayout;
        auto *buttons = new QHBoxLayout;
        rows->addLayout(top);
        rows->addLayout(buttons);
        for (int line = 1; line <= 24; ++line) {
            auto button = std::make_unique<QPushButton>(QString::number(line), &window);
            button->setFixedSize(30, 30);
            (line <= 16 ? top : buttons)->addWidget(button.get());
            parts.push_back(std::move(button));
        }
    } else {
        std::fprintf(stderr, "qtfloor: unknown mode %s\n", mode.c_str());
        return 2;
    }
    window.show();
    bench::MomentLog::ready();
    const int status = application.exec();
    parts.clear();
    return status;
}
