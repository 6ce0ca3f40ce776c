#ifndef ENDTOENDRIG_H
#define ENDTOENDRIG_H

// The real gpiopanel on the emulated board, as a person would run it: the
// board (tools/gpioboard) serves its lines at a testbed's /sys/class/gpio
// and journals every write it is asked for; the panel runs under umockdev's
// preload, which sends its /sys there; a virtual X display (Xvfb) shows the
// window when a test wants to look at it or click it.
//
// Every process the rig starts dies with the test, and the board unmounts
// itself when it is stopped; stop() checks that nothing is left.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QScopedPointer>
#include <QString>
#include <QTemporaryDir>

// One write the board was asked for, with its answer ("ok", "EIO", ...).
struct BoardWrite
{
    double ms;          // CLOCK_MONOTONIC
    QString file;       // below /sys/class/gpio: "export", "gpio5/value"
    QByteArray text;
    QByteArray answer;
};

// A QProcess that receives SIGTERM when the test process dies, so that a
// crashed or timed-out test leaves no board mounted and no panel running.
class ChildProcess : public QProcess
{
protected:
    void setupChildProcess() override;
};

class PanelRig
{
public:
    PanelRig();
    ~PanelRig();
    PanelRig(const PanelRig &) = delete;
    PanelRig &operator=(const PanelRig &) = delete;

    // Each returns false after saying why in error().
    bool startBoard();
    bool startDisplay();
    // The panel on the board and the display, as on a board's desktop (the
    // offscreen platform would add warnings of its own to standard error).
    bool startPanel();
    QString error() const { return m_error; }

    void stopPanel();
    // Stops everything; false (and error()) when a mount or a process
    // could not be removed.
    bool stop();

    QString mountPoint() const { return m_mount; }
    QString file(const QString &relative) const { return m_mount + QLatin1Char('/') + relative; }

    // As another program on the board: open, write once, close. Returns 0
    // or the errno of the refusal.
    int write(const QString &relative, const QByteArray &text) const;
    // The first line, without its newline.
    QByteArray read(const QString &relative) const;
    // As the hardware: the level applied to an input pin.
    bool drive(int line, bool level);

    QList<BoardWrite> journal() const;
    // Index of the first write to `file` (of `text`, unless it is null) at
    // or after `from`; -1 if there is none yet.
    static int indexOf(const QList<BoardWrite> &writes, const QString &file, const QByteArray &text,
                       int from = 0);

    QByteArray panelErrors();
    bool panelRunning() const;

    // The whole virtual screen, or a null image (and error()).
    QImage screenshot();
    bool click(QPoint where);

private:
    bool fail(const QString &why);

    QScopedPointer<QTemporaryDir> m_dir;
    QScopedPointer<ChildProcess> m_board;
    QScopedPointer<ChildProcess> m_display;
    QScopedPointer<ChildProcess> m_panel;
    QByteArray m_panelErrors;
    QString m_testbed;
    QString m_mount;
    QString m_journal;
    QString m_displayName;
    QString m_error;
};

double monotonicMs();

// Whether a filesystem is mounted at path, as /proc/self/mountinfo says.
bool isMounted(const QString &path);

// The panel's widgets as a screenshot shows them once they are bound: each
// is a patch of one colour inside its 2 px black border, a disc for a lamp
// and a rectangle for a button, which a scan can find without knowing
// where the window is.
struct PanelPatch
{
    enum Colour { Red, Gray, Blue };
    Colour colour;
    QRect bounds;     // of the coloured pixels
    int pixels;       // how many there are
    QImage shape;     // those pixels, opaque in a transparent picture
    QImage text;      // the dark pixels inside the bounds, white on black
    bool isRound() const;
};

// Lamps and buttons from left to right, or empty lists when the panel is
// not (yet) all bound on screen.
struct PanelPicture
{
    QList<PanelPatch> lamps;
    QList<PanelPatch> buttons;
    bool complete() const { return lamps.size() == 16 && buttons.size() == 8; }
};

PanelPicture findPanel(const QImage &screen);
const char *colourName(PanelPatch::Colour colour);

#endif // ENDTOENDRIG_H
