// The panel on a Wayland desktop, as on a Raspberry Pi's (labwc): under
// weston's headless backend, both ways the toolkit can take there, through
// XWayland (the xcb platform) and natively (qtwayland5's wayland platform,
// which the toolkit chooses by itself in a Wayland session). Each way it
// binds its lines on the emulated board, a screenshot of the compositor's
// output shows the lamps (and a lamp turning red when its line is written),
// and a click on a button drives its line.
//
// The headless backend has no input device: the compositor loads
// westonpointer (tests/wayland), a seat whose pointer the test clicks.

#include "panelrig.h"

#include <QtTest>

#include <sys/stat.h>

namespace {

const int startTimeout = 20000;

// Weston, its log, its socket and its X server, in a directory of the
// test's own.
class Compositor
{
public:
    ~Compositor() { stop(); }

    bool start(QString *why)
    {
        if (!m_dir.isValid())
            return fail(why, QStringLiteral("cannot create a temporary directory"));
        const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
        if (weston.isEmpty())
            return fail(why, QStringLiteral("weston is not installed (Debian packages weston and xwayland; "
                                            "script/bootstrap installs them)"));
        QProcess version;
        version.start(weston, {QStringLiteral("--version")});
        version.waitForFinished(startTimeout);
        const int major = QString::fromLatin1(version.readAllStandardOutput()).section(QLatin1Char(' '), 1)
                              .section(QLatin1Char('.'), 0, 0).toInt();
        runtime = m_dir.path() + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_pointer = m_dir.path() + QStringLiteral("/pointer");
        if (mkfifo(QFile::encodeName(m_pointer).constData(), 0600) != 0)
            return fail(why, QStringLiteral("cannot make the pointer's FIFO"));
        m_log = m_dir.path() + QStringLiteral("/weston.log");
        socket = QStringLiteral("wayland-gpiopanel");

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("WESTONPOINTER_FIFO"), m_pointer);
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"})
            environment.remove(QString::fromLatin1(name));
        m_weston.setMergedErrors(true);
        // Weston 12 took short backend names and --renderer.
        const QStringList backend = major >= 12
            ? QStringList {QStringLiteral("--backend=headless"), QStringLiteral("--renderer=pixman")}
            : QStringList {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--use-pixman")};
        QString cannot;
        if (!startProcess(m_weston, weston, backend + QStringList {
            QStringLiteral("--width=800"), QStringLiteral("--height=480"), QStringLiteral("--socket=") + socket,
            QStringLiteral("--xwayland"), QStringLiteral("--idle-time=0"),
            // The screenshooter answers only with the debug protocol on.
            QStringLiteral("--debug"), QStringLiteral("--modules=" WESTONPOINTER_MODULE),
            QStringLiteral("--log=") + m_log}, environment, &cannot))
            return fail(why, QStringLiteral("weston did not start: %1").arg(cannot));
        QString log;
        (void)QTest::qWaitFor([&] {
            log = readLog();
            return (log.contains(QStringLiteral("xserver listening on display"))
                    && log.contains(QStringLiteral("westonpointer: reading"))
                    && QFile::exists(runtime + QLatin1Char('/') + socket))
                || !m_weston.running();
        }, startTimeout);
        const int at = log.indexOf(QStringLiteral("xserver listening on display "));
        if (at < 0 || !m_weston.running())
            return fail(why, QStringLiteral("weston did not start: %1%2").arg(
                                 log.right(600), QString::fromStdString(m_weston.output())));
        xDisplay = log.mid(at + 29).section(QLatin1Char('\n'), 0, 0).trimmed();
        return true;
    }

    void stop()
    {
        m_weston.end(10000);
    }

    QImage screenshot(QString *why)
    {
        QDir dir(m_dir.path() + QStringLiteral("/shots"));
        dir.removeRecursively();
        QDir().mkpath(dir.path());
        QProcess shooter;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
        shooter.setProcessEnvironment(environment);
        shooter.setWorkingDirectory(dir.path());
        shooter.start(QStringLiteral("weston-screenshooter"), QStringList());
        const QStringList shots = shooter.waitForFinished(startTimeout)
            ? dir.entryList({QStringLiteral("*.png")}, QDir::Files) : QStringList();
        if (shots.isEmpty()) {
            *why = QStringLiteral("weston-screenshooter took no screenshot: %1")
                       .arg(QString::fromLocal8Bit(shooter.readAllStandardError()).trimmed());
            return QImage();
        }
        return QImage(dir.filePath(shots.first()));
    }

    bool click(QPoint where)
    {
        QFile fifo(m_pointer);
        if (!fifo.open(QIODevice::WriteOnly))
            return false;
        return fifo.write(QStringLiteral("click %1 %2\n").arg(where.x()).arg(where.y()).toLatin1()) > 0;
    }

    QString readLog() const
    {
        QFile file(m_log);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    QString runtime;
    QString socket;
    QString xDisplay;

private:
    static bool fail(QString *why, const QString &text)
    {
        *why = text;
        return false;
    }

    QTemporaryDir m_dir;
    QString m_pointer;
    QString m_log;
    testrig::Process m_weston;
};

} // namespace

class tst_EndToEndWayland : public QObject
{
    Q_OBJECT

private slots:
    void panel_data();
    void panel();
};

void tst_EndToEndWayland::panel_data()
{
    QTest::addColumn<bool>("native");
    QTest::newRow("through XWayland") << false;
    QTest::newRow("native Wayland") << true;
}

void tst_EndToEndWayland::panel()
{
    QFETCH(bool, native);
    if (PanelRig::backend() == PanelRig::Kernel)
        QSKIP("the desktop is the panel's own: the board's run says all there is");

    Compositor compositor;
    QString why;
    QVERIFY2(compositor.start(&why), qPrintable(why));
    PanelRig rig;
    QVERIFY2(rig.startBoard(), qPrintable(rig.error()));

    // A Wayland session, as a display manager starts one. Natively the
    // toolkit's own choice; through XWayland as where qtwayland5 is missing.
    QProcessEnvironment display;
    display.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    display.insert(QStringLiteral("XDG_RUNTIME_DIR"), compositor.runtime);
    display.insert(QStringLiteral("WAYLAND_DISPLAY"), compositor.socket);
    display.insert(QStringLiteral("DISPLAY"), native ? QString() : compositor.xDisplay);
    display.insert(QStringLiteral("QT_QPA_PLATFORM"), native ? QString() : QStringLiteral("xcb"));
#ifdef GPIOPANEL_LEAK_CHECK
    // As the rig does on X: Mesa's GL drivers (GLX through XWayland, EGL
    // natively) leak at exit from a module unloaded by then, which no
    // suppression can name. The panel draws nothing with OpenGL; natively
    // Qt says once that it found no such integration.
    if (native)
        display.insert(QStringLiteral("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"), QStringLiteral("none"));
    else
        display.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
#endif
    QVERIFY2(rig.startPanelOn(display), qPrintable(rig.error()));

    QVERIFY2(rig.waitForBinding(rig.chip().panelLine(24), 0, startTimeout),
             qPrintable(QStringLiteral("the panel did not bind its lines: %1")
                                     .arg(QString::fromLocal8Bit(rig.panelErrors()))));

    PanelPicture picture;
    QImage screen;
    QVERIFY2(QTest::qWaitFor([&] {
        screen = compositor.screenshot(&why);
        picture = findPanel(screen);
        return picture.complete() || screen.isNull();
    }, startTimeout), qPrintable(why.isEmpty() ? QStringLiteral("the screenshot shows no whole panel") : why));
    for (const PanelPatch &lamp : picture.lamps)
        QCOMPARE(colourName(lamp.colour), "gray");

    // Another program writes line 5: lamp 5 turns red.
    QCOMPARE(rig.write(QStringLiteral("gpio5/value"), "1"), 0);
    QVERIFY2(QTest::qWaitFor([&] {
        picture = findPanel(compositor.screenshot(&why));
        return picture.complete() && picture.lamps.at(4).colour == PanelPatch::Red;
    }, startTimeout), "lamp 5 did not turn red");

    // A click on button 21, which latches: its line goes high.
    const int from = rig.journal().size();
    QVERIFY(compositor.click(picture.buttons.at(4).bounds.center()));
    QVERIFY2(QTest::qWaitFor([&] {
        return PanelRig::indexOf(rig.journal(), QStringLiteral("gpio21/value"), "1", from) >= 0;
    }, startTimeout), qPrintable(QStringLiteral("the click did not drive line 21; weston said: %1")
                                     .arg(compositor.readLog().right(400))));
    QVERIFY2(QTest::qWaitFor([&] {
        picture = findPanel(compositor.screenshot(&why));
        return picture.complete() && picture.buttons.at(4).colour == PanelPatch::Blue;
    }, startTimeout), "button 21 did not turn blue");

    rig.stopPanel();
    QString errors = QString::fromLocal8Bit(rig.panelErrors());
#ifdef GPIOPANEL_LEAK_CHECK
    errors.remove(QRegularExpression(QStringLiteral("^qt\\.qpa\\.wayland: (Failed to load|Available) client buffer integration.*\n"),
                                     QRegularExpression::MultilineOption));
#endif
    // Which platform the toolkit took: the xcb one cannot run without an
    // X display, so a bound panel without one is a native one.
    QVERIFY2(!errors.contains(QStringLiteral("qt.qpa")), qPrintable(errors));
    compositor.stop();
    QVERIFY2(rig.stop(), qPrintable(rig.error()));
}

PANELRIG_TEST_MAIN(tst_EndToEndWayland, testrig::NeedsBoard | testrig::NeedsWeston)
#include "tst_endtoend_wayland.moc"
