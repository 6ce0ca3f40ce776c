/*
 * Runs the gpiopanel program against an emulated GPIO board and a virtual X display, and lets a
 * test act on both from outside. startBoard() and startDisplay() come before startPanel(), which
 * passes the testbed path and display name they stored to the panel through its environment. After
 * that a test changes lines with write() or drive(), clicks with click(), and learns the result
 * from read(), the board's journal, the panel's error output or a screenshot that findPanel()
 * turns into lamps and buttons. Failures leave their reason in m_error. stop() takes everything
 * down, the panel first.
 */
#include "endtoendrig.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <queue>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

namespace {

// In milliseconds. It bounds each wait for a start, and also each run of the short helper
// programs.
const int startTimeout = 20000;
// A bare name without a slash, so the dynamic linker looks it up in its own library directories.
const char *const preloadLibrary = "libumockdev-preload.so.0";


// Stops a process the rig started: politely, then for good.
void end(QProcess *process, int grace = 10000)
{
    // Null or already ended is fine, which lets stop() run after a start that failed halfway, or
    // run twice.
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    // The grace period applies to each of the two waits, so a process that ignores SIGTERM can
    // hold the caller for up to twice that long.
    if (!process->waitForFinished(grace)) {
        process->kill();
        process->waitForFinished(grace);
    }
}

// Undoes the journal's quoting. `quoted` starts at the opening quote, and `*end` becomes the index
// just past the closing one: for "1\n" followed by a space and ok, the text is the digit and a
// newline, and `*end` is 5. A backslash before any character not handled below, such as a quote or
// another backslash, stands for that character itself.
QByteArray unquote(const QByteArray &quoted, int *end)
{
    QByteArray text;
    int i = 1;
    for (; i < quoted.size() && quoted.at(i) != '"'; ++i) {
        char c = quoted.at(i);
        if (c == '\\' && i + 1 < quoted.size()) {
            c = quoted.at(++i);
            if (c == 'n')
                c = '\n';
            else if (c == 't')
                c = '\t';
            else if (c == 'x' && i + 2 < quoted.size()) {
                // Two hex digits make one byte: \x41 gives A. The index then moves over both
                // digits.
                c = char(quoted.mid(i + 1, 2).toInt(nullptr, 16));
                i += 2;
            }
        }
        text += c;
    }
    *end = i + 1;
    return text;
}

// Puts a program's whole error output on one line, its inner line breaks turned into "; ", to fit
// into a failure message.
QString firstLineOf(const QByteArray &text)
{
    return QString::fromLocal8Bit(text.trimmed()).replace(QLatin1Char('\n'), QLatin1String("; "));
}

} // namespace

// QProcess calls this in the child between fork and exec. The death signal and the signal mask
// both carry over into the program that is then run.
void ChildProcess::setupChildProcess()
{
    // If the test dies without reaching stop(), the kernel sends the child SIGTERM, so no board,
    // display or panel is left running.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The board stops on SIGTERM only if it reaches it; a test runner may
    // have blocked it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Tests subtract this from the journal's stamps, so both must count from the same clock. Being
// monotonic, it does not jump when the system time is set. 12 s and 345678000 ns give 12345.678.
double monotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

PanelRig::PanelRig()
    : m_dir(new QTemporaryDir)
{
}

PanelRig::~PanelRig()
{
    // The destructor's body runs before the members are destroyed, so the processes are stopped
    // and the mount is dealt with before the temporary directory goes.
    stop();
}

// Returns false so that a caller can record the reason and give up in one statement. Only the
// latest reason is kept.
bool PanelRig::fail(const QString &why)
{
    m_error = why;
    return false;
}

bool PanelRig::startBoard()
{
    if (!m_dir->isValid())
        return fail(QStringLiteral("cannot create a temporary directory"));
    m_testbed = m_dir->path() + QStringLiteral("/testbed");
    m_mount = m_testbed + QStringLiteral("/sys/class/gpio");
    m_journal = m_dir->path() + QStringLiteral("/journal");

    m_board.reset(new ChildProcess);
    m_board->start(QStringLiteral(GPIOBOARD_BINARY),
                   {QStringLiteral("--lines"), QStringLiteral("24"), QStringLiteral("--testbed"), m_testbed,
                    QStringLiteral("--log"), m_journal});
    QByteArray announced;
    (void)QTest::qWaitFor([&] {
        // The announcement may arrive in pieces, so it is collected until a newline shows it is
        // whole. A board that exits ends the wait at once instead of using up the timeout.
        announced += m_board->readAllStandardOutput();
        return announced.contains('\n') || m_board->state() == QProcess::NotRunning;
    }, startTimeout);
    if (!announced.contains('\n') || !isMounted(m_mount)) {
        // Ended before its error output is read, so that the message has all of it. end() does not
        // touch a process that never started, so error() still says FailedToStart below.
        end(m_board.data());
        return fail(QStringLiteral("the emulated board could not mount its userspace filesystem (FUSE) "
                                   "here, so the panel cannot be run on it: %1")
                        .arg(m_board->error() == QProcess::FailedToStart
                                 ? m_board->errorString() : firstLineOf(m_board->readAllStandardError())));
    }
    return true;
}

bool PanelRig::startDisplay()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return fail(QStringLiteral("Xvfb is not installed (Debian package xvfb; script/bootstrap installs it)"));
    m_display.reset(new ChildProcess);
    // The server picks a free display number and tells it once it accepts
    // connections.
    m_display->start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                            QStringLiteral("0"), QStringLiteral("800x480x24"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QByteArray number;
    (void)QTest::qWaitFor([&] {
        number += m_display->readAllStandardOutput();
        return number.contains('\n') || m_display->state() == QProcess::NotRunning;
    }, startTimeout);
    if (!number.contains('\n')) {
        end(m_display.data());
        return fail(QStringLiteral("Xvfb did not start: %1").arg(firstLineOf(m_display->readAllStandardError())));
    }
    // Xvfb prints the bare number: "99" and a newline become ":99", the form DISPLAY takes.
    m_displayName = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    return true;
}

// Needs the testbed path from startBoard() and the display name from startDisplay(). Only the
// missing display is checked for here.
bool PanelRig::startPanel()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("UMOCKDEV_DIR"), m_testbed);
    environment.insert(QStringLiteral("GPIOBOARD_TESTBED"), m_testbed);
    // Replaces any LD_PRELOAD inherited from the test's own environment.
    environment.insert(QStringLiteral("LD_PRELOAD"), QString::fromLatin1(preloadLibrary));
    const QString runtime = m_dir->path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    // Qt warns about a runtime directory that others can access, and such a warning would end up
    // in the error output the tests read.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Keeps the panel away from a Wayland session of the desktop the tests may be running on.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (m_displayName.isEmpty())
        return fail(QStringLiteral("the panel needs a display; start one first"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), m_displayName);

    // Without the preload the panel would write to this machine's own
    // /sys/class/gpio: the dynamic linker only warns when it cannot load a
    // library named in LD_PRELOAD. Make sure it can, first.
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral(":")});
    // The shell command does nothing and prints nothing, so any error output comes from the
    // linker. The exit status alone would not do: it is 0 even when the library was not loaded.
    if (!probe.waitForFinished(startTimeout) || probe.exitCode() != 0
        || !probe.readAllStandardError().isEmpty())
        return fail(QStringLiteral("%1 cannot be preloaded (Debian package umockdev); "
                                   "not starting the panel").arg(QString::fromLatin1(preloadLibrary)));

    // Each start begins with an empty record, so that output of an earlier panel is not counted
    // for this one.
    m_panelErrors.clear();
    m_panel.reset(new ChildProcess);
    m_panel->setProcessEnvironment(environment);
    m_panel->setProcessChannelMode(QProcess::SeparateChannels);
    m_panel->setStandardOutputFile(QProcess::nullDevice());
    m_panel->start(QStringLiteral(GPIOPANEL_BINARY), QStringList());
    if (!m_panel->waitForStarted(startTimeout))
        return fail(QStringLiteral("cannot start gpiopanel: %1").arg(m_panel->errorString()));
    return true;
}

void PanelRig::stopPanel()
{
    // Whatever the panel still prints while it ends stays in the QProcess, where panelErrors()
    // fetches it later.
    if (m_panel)
        m_panelErrors += m_panel->readAllStandardError();
    end(m_panel.data());
}

// The panel goes first, as it uses both the board and the display. False means that a mount or a
// process is left over, with the reason in m_error.
bool PanelRig::stop()
{
    stopPanel();
    end(m_board.data());
    bool clean = true;
    // A board that died leaves its mount behind.
    if (isMounted(m_mount)) {
        // Unmounting directly takes privileges; fusermount3 is the way for an ordinary user. Both
        // detach lazily, so a file still open there does not hold them up.
        if (umount2(QFile::encodeName(m_mount).constData(), MNT_DETACH) != 0)
            QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), m_mount});
        clean = !isMounted(m_mount);
        if (!clean)
            fail(QStringLiteral("the board's mount %1 could not be removed").arg(m_mount));
    }
    end(m_display.data());
    // With the name gone, startPanel() and screenshot() refuse to run until a display is started
    // again.
    m_displayName.clear();
    for (QProcess *process : {static_cast<QProcess *>(m_panel.data()), static_cast<QProcess *>(m_board.data()),
                              static_cast<QProcess *>(m_display.data())}) {
        if (process && process->state() != QProcess::NotRunning) {
            clean = false;
            fail(QStringLiteral("%1 did not stop").arg(process->program()));
        }
    }
    // The directory is kept if anything is left over: removing it could reach into a filesystem
    // still mounted inside it, or take files from a process still running.
    if (!clean && m_dir)
        m_dir->setAutoRemove(false);
    return clean;
}

// Returns 0 or the errno of the failed open or write, so a test can tell how the board refused.
// Plain system calls are used because the text then goes out in one write() and its error comes
// back directly.
int PanelRig::write(const QString &relative, const QByteArray &text) const
{
    // Without O_CREAT, a line that is not exported gives an error instead of a new ordinary file.
    const int fd = ::open(QFile::encodeName(file(relative)).constData(), O_WRONLY | O_TRUNC);
    if (fd < 0)
        return errno;
    const ssize_t written = ::write(fd, text.constData(), size_t(text.size()));
    // Saved before close(), which may change errno.
    const int error = written < 0 ? errno : 0;
    ::close(fd);
    return error;
}

// Gives the first line without its newline. A file that cannot be opened yields a text saying so,
// which then shows up in the failed comparison of the test.
QByteArray PanelRig::read(const QString &relative) const
{
    QFile in(file(relative));
    if (!in.open(QIODevice::ReadOnly))
        return QByteArray("(cannot open ") + QFile::encodeName(relative) + ')';
    return in.readLine().trimmed();
}

bool PanelRig::drive(int line, bool level)
{
    QProcess drive;
    // The board's own program, run a second time as a command, finds the running board by its
    // testbed path.
    drive.start(QStringLiteral(GPIOBOARD_BINARY), {QStringLiteral("drive"), m_testbed, QString::number(line),
                                                   QString::number(int(level))});
    if (drive.waitForFinished(startTimeout) && drive.exitStatus() == QProcess::NormalExit
        && drive.exitCode() == 0)
        return true;
    return fail(QStringLiteral("cannot drive line %1: %2").arg(line).arg(firstLineOf(drive.readAllStandardError())));
}

// Parses the whole file anew on each call. Tests take the size of one result as the starting index
// in a later one, to see just the writes made since.
QList<BoardWrite> PanelRig::journal() const
{
    QList<BoardWrite> writes;
    QFile in(m_journal);
    if (!in.open(QIODevice::ReadOnly))
        return writes;
    for (const QByteArray &line : in.readAll().split('\n')) {
        const int space = line.indexOf(' ');
        const int quote = line.indexOf(" \"", space);
        // Skips what does not have the form of an entry, such as the empty piece after the last
        // newline.
        if (space < 0 || quote < 0)
            continue;
        BoardWrite write;
        write.ms = line.left(space).toDouble();
        // For the entry 5.25 gpio21/value "1" ok, the space is at 4 and the quote's space at 17,
        // so 12 characters from index 5 are the file. The text then takes 3 characters with its
        // quotes, and the rest, trimmed, is the answer ok.
        write.file = QString::fromLatin1(line.mid(space + 1, quote - space - 1));
        int after = 0;
        write.text = unquote(line.mid(quote + 1), &after);
        write.answer = line.mid(quote + 1 + after).trimmed();
        writes << write;
    }
    return writes;
}

// The search includes `from` itself, and a negative `from` starts at the beginning. A null text
// matches any write to the file, while an empty but non-null one matches only an empty write.
// Returns -1 if there is none.
int PanelRig::indexOf(const QList<BoardWrite> &writes, const QString &file, const QByteArray &text, int from)
{
    for (int i = qMax(0, from); i < writes.size(); ++i) {
        if (writes.at(i).file == file && (text.isNull() || writes.at(i).text == text))
            return i;
    }
    return -1;
}

QByteArray PanelRig::panelErrors()
{
    // Reading empties the QProcess's buffer, so the output is added up here and each call returns
    // all of it since the panel's start.
    if (m_panel)
        m_panelErrors += m_panel->readAllStandardError();
    return m_panelErrors;
}

bool PanelRig::panelRunning() const
{
    return m_panel && m_panel->state() == QProcess::Running;
}

// Returns a null image on failure, which findPanel() answers with an empty picture, so a caller
// polling for the panel simply tries again.
QImage PanelRig::screenshot()
{
    if (m_displayName.isEmpty()) {
        fail(QStringLiteral("no display to take a screenshot of"));
        return QImage();
    }
    const QString path = m_dir->path() + QStringLiteral("/screen.png");
    QProcess grab;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_displayName);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->path() + QStringLiteral("/runtime"));
    grab.setProcessEnvironment(environment);
    grab.start(QStringLiteral(SCREENGRAB_BINARY), {path});
    if (!grab.waitForFinished(startTimeout) || grab.exitCode() != 0) {
        fail(QStringLiteral("screengrab failed: %1").arg(firstLineOf(grab.readAllStandardError())));
        return QImage();
    }
    QImage image(path);
    if (image.isNull())
        fail(QStringLiteral("the screenshot %1 cannot be read").arg(path));
    return image.convertToFormat(QImage::Format_RGB32);
}

// Takes screen coordinates, the same as in a screenshot. True means only that xdotool succeeded;
// whether the panel reacted has to be seen in the journal or on the screen.
bool PanelRig::click(QPoint where)
{
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty())
        return fail(QStringLiteral("xdotool is not installed (Debian package xdotool; script/bootstrap installs it)"));
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_displayName);
    tool.setProcessEnvironment(environment);
    tool.start(xdotool, {QStringLiteral("mousemove"), QString::number(where.x()), QString::number(where.y()),
                         QStringLiteral("click"), QStringLiteral("1")});
    if (tool.waitForFinished(startTimeout) && tool.exitCode() == 0)
        return true;
    return fail(QStringLiteral("xdotool failed: %1").arg(firstLineOf(tool.readAllStandardError())));
}

// ---- reading the panel off a screenshot -----------------------------------

namespace {

// The style sheets' named colours: red #ff0000, gray #808080, blue #0000ff.
// A little tolerance for the edges the rasteriser blends.
bool colourOf(QRgb pixel, PanelPatch::Colour *colour)
{
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    // The three ranges do not overlap, so their order does not matter. Gray takes 122 to 134 in
    // each channel. On false, `*colour` is left unset.
    if (r >= 220 && g <= 40 && b <= 40)
        *colour = PanelPatch::Red;
    else if (b >= 220 && r <= 40 && g <= 40)
        *colour = PanelPatch::Blue;
    else if (qAbs(r - 128) <= 6 && qAbs(g - 128) <= 6 && qAbs(b - 128) <= 6)
        *colour = PanelPatch::Gray;
    else
        return false;
    return true;
}

bool isDark(QRgb pixel)
{
    // The gray of a patch, around 128, is too bright to count, and red and blue each have one
    // channel far above the limit, so only the text remains.
    return qRed(pixel) < 90 && qGreen(pixel) < 90 && qBlue(pixel) < 90;
}

} // namespace

// A disc fills about pi/4 of its square, a rounded-off nothing fills all of
// it; counted over each row's span so that the text inside does not count.
bool PanelPatch::isRound() const
{
    if (shape.isNull())
        return false;
    int spanned = 0;
    for (int y = 0; y < shape.height(); ++y) {
        // The first and last opaque pixel of the row. Everything between them counts as filled,
        // including the holes the digits leave.
        int left = -1, right = -1;
        for (int x = 0; x < shape.width(); ++x) {
            if (qAlpha(shape.pixel(x, y)) == 255) {
                if (left < 0)
                    left = x;
                right = x;
            }
        }
        if (left >= 0)
            spanned += right - left + 1;
    }
    const double fill = double(spanned) / double(bounds.width() * bounds.height());
    // Nothing of the colour in the square's corners.
    const int w = shape.width(), h = shape.height();
    // Checks a block of 2 by 2 pixels in each corner, so the shape must be at least that large;
    // the size limits in findPanel() see to it.
    for (QPoint corner : {QPoint(0, 0), QPoint(w - 2, 0), QPoint(0, h - 2), QPoint(w - 2, h - 2)}) {
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
                if (qAlpha(shape.pixel(corner.x() + dx, corner.y() + dy)) == 255)
                    return false;
    }
    // A disc 26 px across covers about 531 of 676 pixels, a fill of 0.79. A full square would give
    // 1.0.
    return fill > 0.70 && fill < 0.86;
}

const char *colourName(PanelPatch::Colour colour)
{
    switch (colour) {
    case PanelPatch::Red:
        return "red";
    case PanelPatch::Gray:
        return "gray";
    case PanelPatch::Blue:
        return "blue";
    }
    return "?";
}

// Finds patches of one colour by flood fill, sorts them into lamps and buttons by size, and checks
// their layout. The result is all or nothing: unless exactly 16 lamps and 8 buttons are found in
// their rows, the picture stays empty.
PanelPicture findPanel(const QImage &screen)
{
    PanelPicture picture;
    if (screen.isNull())
        return picture;
    const int width = screen.width(), height = screen.height();
    QVector<char> seen(width * height, 0);
    QList<PanelPatch> lamps, buttons;

    for (int y0 = 0; y0 < height; ++y0) {
        for (int x0 = 0; x0 < width; ++x0) {
            PanelPatch::Colour colour;
            if (seen[y0 * width + x0] || !colourOf(screen.pixel(x0, y0), &colour))
                continue;
            // One patch: the pixels of that colour connected to this one.
            QVector<QPoint> pixels;
            std::queue<QPoint> next;
            next.push(QPoint(x0, y0));
            // Marked when queued, not when taken out, so that no pixel enters the queue twice.
            seen[y0 * width + x0] = 1;
            while (!next.empty()) {
                const QPoint p = next.front();
                next.pop();
                pixels << p;
                for (QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint q = p + d;
                    PanelPatch::Colour c;
                    // The range check has to come before the lookups, which would otherwise go
                    // outside the image at its edges.
                    if (q.x() < 0 || q.y() < 0 || q.x() >= width || q.y() >= height
                        || seen[q.y() * width + q.x()] || !colourOf(screen.pixel(q), &c) || c != colour)
                        continue;
                    seen[q.y() * width + q.x()] = 1;
                    next.push(q);
                }
            }
            // Drops specks before any image is built for them. Their pixels stay marked as seen
            // and are not visited again.
            if (pixels.size() < 150)
                continue;
            PanelPatch patch;
            patch.colour = colour;
            patch.pixels = pixels.size();
            for (const QPoint &p : pixels)
                patch.bounds |= QRect(p, QSize(1, 1));
            // The two size classes below cannot both match: a lamp's sides differ by at most 3,
            // while a button is at least 6 wider than high.
            const int w = patch.bounds.width(), h = patch.bounds.height();
            // The shape (opaque) and the text on it (dark), in one picture.
            QImage shape(patch.bounds.size(), QImage::Format_ARGB32);
            // A new QImage has undefined contents, so both pictures are cleared before single
            // pixels are set.
            shape.fill(Qt::transparent);
            for (const QPoint &p : pixels)
                shape.setPixel(p - patch.bounds.topLeft(), qRgba(0, 0, 0, 255));
            QImage text(patch.bounds.size(), QImage::Format_Grayscale8);
            text.fill(0);
            // Goes over the whole bounding box of the screenshot, because the text's dark pixels
            // are not of the patch's colour and so are not in `pixels`.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (isDark(screen.pixel(patch.bounds.topLeft() + QPoint(x, y))))
                        text.setPixel(x, y, qRgb(255, 255, 255));
            patch.shape = shape;
            patch.text = text;
            // A lamp is a 30 px square less its border, a button 40 px wide.
            if (w >= 18 && w <= 30 && h >= 18 && h <= 30 && qAbs(w - h) <= 3)
                lamps << patch;
            else if (w >= 30 && w <= 40 && h >= 8 && h <= 40 && w - h >= 6)
                buttons << patch;
        }
    }
    // The position from left to right becomes the index, and the tests rely on it: lamp index 0 is
    // widget 1, button index 0 is widget 17.
    auto byX = [](const PanelPatch &a, const PanelPatch &b) { return a.bounds.x() < b.bounds.x(); };
    std::sort(lamps.begin(), lamps.end(), byX);
    std::sort(buttons.begin(), buttons.end(), byX);
    if (lamps.size() != 16 || buttons.size() != 8)
        return picture;
    // One row of lamps above one row of buttons.
    for (const PanelPatch &lamp : lamps)
        if (qAbs(lamp.bounds.center().y() - lamps.first().bounds.center().y()) > 3)
            return picture;
    // y grows downwards, so a button's top must lie beyond the bottom of the lamps. Centres may
    // differ by up to 3 px within a row.
    for (const PanelPatch &button : buttons)
        if (qAbs(button.bounds.center().y() - buttons.first().bounds.center().y()) > 3
            || button.bounds.top() <= lamps.first().bounds.bottom())
            return picture;
    picture.lamps = lamps;
    picture.buttons = buttons;
    return picture;
}

bool isMounted(const QString &path)
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    // The path is empty when stop() runs without a board ever started, and then there is nothing
    // to unmount.
    if (path.isEmpty() || !mounts.open(QIODevice::ReadOnly))
        return false;
    const QByteArray wanted = QFile::encodeName(path);
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The fifth field of a mountinfo line is the mount point. It is compared byte for byte, so
        // the path must be spelt as the kernel lists it.
        if (fields.size() > 4 && fields.at(4) == wanted)
            return true;
    }
    return false;
}
