// gpiopanel's window on a high-density screen: a desktop at 200 % says so
// with Xft.dpi (192) in the display's X resources, or a user with
// QT_SCALE_FACTOR. The whole window must then be drawn that many times
// larger: round lamps twice as wide with their numbers whole, and the rows
// and buttons in proportion. Fonts alone growing inside lamps of the old
// size crop the numbers. Each setting is held against the window at 96 dpi,
// read off screenshots of the real window on a virtual X display.

#include "panelrig.h"

#include <QtTest>

#include <cmath>

namespace {

const int screenTimeout = 20000;
// Large enough for the window at twice its size.
const QSize screenSize(1600, 1000);

// What the variables of a user's own session would change; each run sets
// the one it is about and nothing else.
const char *const scaleVariables[] = {
    "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING",
    "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_FONT_DPI", "QT_USE_PHYSICAL_DPI", "QT_DEVICE_PIXEL_RATIO",
};

// The window's measures, in device pixels, as a screenshot shows them.
struct Measures
{
    QList<QSize> lamps;       // each lamp's coloured disc
    QList<QSize> numbers;     // each lamp's number
    QList<QSize> buttons;
    int lampRow = 0;          // first lamp's left edge to the last's right
    int buttonRow = 0;
    int rowsApart = 0;        // lamp row's centre to the button row's
};

Measures measure(const PanelPicture &picture)
{
    Measures m;
    for (const PanelPatch &lamp : picture.lamps) {
        m.lamps << lamp.bounds.size();
        m.numbers << lamp.numberBounds().size();
    }
    for (const PanelPatch &button : picture.buttons)
        m.buttons << button.bounds.size();
    m.lampRow = picture.lamps.last().bounds.right() - picture.lamps.first().bounds.left();
    m.buttonRow = picture.buttons.last().bounds.right() - picture.buttons.first().bounds.left();
    m.rowsApart = picture.buttons.first().bounds.center().y() - picture.lamps.first().bounds.center().y();
    return m;
}

QString sizeText(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

} // namespace

class tst_EndToEndScaling : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void windowScalesAsOne_data();
    void windowScalesAsOne();

private:
    // Starts the panel on a board and display of its own, with the display's
    // X resources and the one variable given, and reads the window off the
    // screen once it is all drawn at that scale.
    bool showPanel(const QByteArray &resources, const QString &variable, const QString &value, double scale,
                   PanelPicture *picture, QString *why);

    QScopedPointer<PanelRig> rig;
    Measures plain;
};

bool tst_EndToEndScaling::showPanel(const QByteArray &resources, const QString &variable, const QString &value,
                                    double scale, PanelPicture *picture, QString *why)
{
    rig.reset(new PanelRig);
    if (!rig->startBoard() || !rig->startDisplay(screenSize)
        || (!resources.isEmpty() && !rig->setDisplayResources(resources))) {
        *why = rig->error();
        return false;
    }
    QProcessEnvironment variables;
    variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    variables.insert(rig->displayEnvironment());
#ifdef GPIOPANEL_LEAK_CHECK
    // As the rig does on X: Mesa's GLX driver leaks from a module unloaded
    // at exit. The panel draws nothing with OpenGL.
    variables.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
#endif
    for (const char *name : scaleVariables)
        variables.insert(QString::fromLatin1(name), QString());
    if (!variable.isEmpty())
        variables.insert(variable, value);
    if (!rig->startPanelOn(variables)) {
        *why = rig->error();
        return false;
    }
    QImage screen;
    const bool found = QTest::qWaitFor([&] {
        screen = rig->screenshot();
        *picture = findPanel(screen, scale);
        return picture->complete() || !rig->panelRunning();
    }, screenTimeout);
    if (!found || !picture->complete()) {
        const QString shot = QDir(QDir::tempPath()).filePath(QStringLiteral("gpiopanel-scaling-%1.png")
                                                                 .arg(QCoreApplication::applicationPid()));
        screen.save(shot);
        *why = QStringLiteral("the screen shows no panel of lamps and buttons at %1 times the size "
                              "(the last screenshot: %2); the panel said: %3")
                   .arg(scale).arg(shot, QString::fromLocal8Bit(rig->panelErrors()).left(400));
        return false;
    }
    return true;
}

void tst_EndToEndScaling::initTestCase()
{
    if (PanelRig::backend() == PanelRig::Kernel)
        QSKIP("how the window is drawn does not depend on where its lines are: the board's run says it");
    // The window at 96 dpi, as a desktop at 100 % sets it: the measures the
    // settings below are held against. (Xvfb's own screen is of 100 dpi,
    // where Qt 5 sizes the fonts a little larger.)
    PanelPicture picture;
    QString why;
    QVERIFY2(showPanel(QByteArrayLiteral("Xft.dpi:\t96\n"), QString(), QString(), 1.0, &picture, &why),
             qPrintable(why));
    for (const PanelPatch &lamp : picture.lamps) {
        // 30 px less a border of 2 on each side.
        QVERIFY2(qAbs(lamp.bounds.width() - 26) <= 1 && qAbs(lamp.bounds.height() - 26) <= 1,
                 qPrintable(sizeText(lamp.bounds.size())));
        QVERIFY(lamp.isRound());
        QVERIFY2(!lamp.numberBounds().isNull(), "a lamp shows no number");
    }
    plain = measure(picture);
    QVERIFY2(PanelRig::release(rig, &why), qPrintable(why));
}

void tst_EndToEndScaling::cleanup()
{
    QString why;
    QVERIFY2(PanelRig::release(rig, &why), qPrintable(why));
}

void tst_EndToEndScaling::windowScalesAsOne_data()
{
    QTest::addColumn<QByteArray>("resources");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<double>("scale");

    QTest::newRow("Xft.dpi 192 (200 %)") << QByteArray("Xft.dpi:\t192\n") << QString() << QString() << 2.0;
    // Between whole ratios Qt 6 keeps the screen's own; Qt 5 rounds it, to
    // 2 here. Either way the window scales as one.
    const double halfway = QT_VERSION >= QT_VERSION_CHECK(6, 0, 0) ? 1.5 : 2.0;
    QTest::newRow("Xft.dpi 144 (150 %)") << QByteArray("Xft.dpi:\t144\n") << QString() << QString() << halfway;
    // A user's own scale, on a desktop at 100 %.
    QTest::newRow("QT_SCALE_FACTOR=2") << QByteArray("Xft.dpi:\t96\n") << QStringLiteral("QT_SCALE_FACTOR")
                                       << QStringLiteral("2") << 2.0;
}

void tst_EndToEndScaling::windowScalesAsOne()
{
    QFETCH(QByteArray, resources);
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(double, scale);

    PanelPicture picture;
    QString why;
    QVERIFY2(showPanel(resources, variable, value, scale, &picture, &why), qPrintable(why));
    const Measures seen = measure(picture);

    // The borders are whole device pixels, and text is hinted to them: a
    // pixel or so either way of the exact product.
    const auto scaled = [scale](int size, int seen, double slack) {
        return std::abs(seen - size * scale) <= slack;
    };
    for (int i = 0; i < picture.lamps.size(); ++i) {
        const QString lamp = QStringLiteral("lamp %1").arg(i + 1);
        QVERIFY2(picture.lamps.at(i).isRound(), qPrintable(lamp + QStringLiteral(" is not round")));
        QVERIFY2(scaled(plain.lamps.at(i).width(), seen.lamps.at(i).width(), scale)
                     && scaled(plain.lamps.at(i).height(), seen.lamps.at(i).height(), scale),
                 qPrintable(QStringLiteral("%1: %2, at 96 dpi %3").arg(lamp, sizeText(seen.lamps.at(i)),
                                                                   sizeText(plain.lamps.at(i)))));
        // A number cropped by its lamp, or drawn at a size of its own, is
        // narrower, shorter or taller than the one at 96 dpi times the scale.
        QVERIFY2(scaled(plain.numbers.at(i).width(), seen.numbers.at(i).width(), 2 * scale)
                     && scaled(plain.numbers.at(i).height(), seen.numbers.at(i).height(), 2 * scale),
                 qPrintable(QStringLiteral("%1's number: %2, at 96 dpi %3").arg(lamp, sizeText(seen.numbers.at(i)),
                                                                            sizeText(plain.numbers.at(i)))));
    }
    for (int i = 0; i < picture.buttons.size(); ++i)
        QVERIFY2(scaled(plain.buttons.at(i).width(), seen.buttons.at(i).width(), scale)
                     && scaled(plain.buttons.at(i).height(), seen.buttons.at(i).height(), scale),
                 qPrintable(QStringLiteral("button %1: %2, at 96 dpi %3").arg(i + 17)
                                .arg(sizeText(seen.buttons.at(i)), sizeText(plain.buttons.at(i)))));
    QVERIFY2(scaled(plain.lampRow, seen.lampRow, 2 * scale),
             qPrintable(QStringLiteral("the lamps' row: %1 px, at 96 dpi %2").arg(seen.lampRow).arg(plain.lampRow)));
    QVERIFY2(scaled(plain.buttonRow, seen.buttonRow, 2 * scale),
             qPrintable(QStringLiteral("the buttons' row: %1 px, at 96 dpi %2").arg(seen.buttonRow).arg(plain.buttonRow)));
    QVERIFY2(scaled(plain.rowsApart, seen.rowsApart, 2 * scale),
             qPrintable(QStringLiteral("the rows %1 px apart, at 96 dpi %2").arg(seen.rowsApart).arg(plain.rowsApart)));
}

PANELRIG_TEST_MAIN(tst_EndToEndScaling, testrig::NeedsBoard | testrig::NeedsDisplay)
#include "tst_endtoend_scaling.moc"
