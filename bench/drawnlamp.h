#ifndef BENCH_DRAWNLAMP_H
#define BENCH_DRAWNLAMP_H

// The least Qt lamp that looks like the panel's: a red or gray disc with a
// black 2 px ring and the line's number, drawn in paintEvent; all lamps
// share one watcher, and a change reads the file with one read(2). What the
// panel spends beyond this is the price of its design (a push button with a
// style sheet per change, a watcher and a QFile per lamp), not of Qt.

#include "momentlog.h"

#include <QFileSystemWatcher>
#include <QHash>
#include <QPainter>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

namespace bench {

class DrawnLamp : public QWidget
{
public:
    DrawnLamp(int line, MomentLog *momentLog, QWidget *parent)
        : QWidget(parent), line(line), text(QString::number(line)), momentLog(momentLog)
    {
        setFixedSize(30, 30);
    }

    void show(int shown)
    {
        if (shown != level) {
            level = shown;
            update();
        }
        momentLog->record('R', line, level);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 2));
        painter.setBrush(level == 1 ? QColor("red") : QColor("gray"));
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        painter.setPen(palette().color(QPalette::ButtonText));
        painter.drawText(rect(), Qt::AlignCenter, text);
        momentLog->record('P', line, level);
    }

private:
    int line;
    int level = -1;
    QString text;
    MomentLog *momentLog;
};

class SharedWatcher : public QObject
{
public:
    void add(int line, DrawnLamp *lamp)
    {
        const QString path = QString("/sys/class/gpio/gpio%1/value").arg(line);
        lamps.insert(path, { lamp, path.toLocal8Bit() });
        watcher.addPath(path);
        reread(path);
    }

    SharedWatcher()
    {
        connect(&watcher, &QFileSystemWatcher::fileChanged, this, &SharedWatcher::reread);
    }

private:
    struct Entry
    {
        DrawnLamp *lamp;
        QByteArray path;
    };

    void reread(const QString &path)
    {
        const auto found = lamps.constFind(path);
        if (found == lamps.constEnd())
            return;
        // As the other lamps read it: anything but 0, an empty file too, is high.
        char c = '1';
        const int fd = ::open(found->path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (::read(fd, &c, 1) != 1)
                c = '1';
            ::close(fd);
        }
        found->lamp->show(c == '0' ? 0 : 1);
    }

    QFileSystemWatcher watcher;
    QHash<QString, Entry> lamps;
};

} // namespace bench

#endif // BENCH_DRAWNLAMP_H
