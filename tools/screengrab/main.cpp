// screengrab: saves what an X display shows as a PNG file, once or every
// few milliseconds. On a headless machine the panel runs on a virtual
// display that nobody can look at; the file is how a person (or a test)
// sees the window.

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace {

// Written to a temporary file and renamed, so that a viewer reloading the
// file never sees half a picture.
bool grab(const QString &file)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "screengrab: the display has no screen\n");
        return false;
    }
    const QImage image = screen->grabWindow(0).toImage();
    QSaveFile out(file);
    if (image.isNull() || !out.open(QIODevice::WriteOnly) || !image.save(&out, "PNG")
        || !out.commit()) {
        std::fprintf(stderr, "screengrab: cannot write %s: %s\n", qPrintable(file),
                     image.isNull() ? "the screen could not be read" : qPrintable(out.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Only an X server has a screen to read; the offscreen platform that the
    // tests set for the panel would give an empty picture.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The screen's own pixels, whatever scale the display's settings ask
    // programs to draw at.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QGuiApplication application(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Saves the screen of $DISPLAY as a PNG file."));
    parser.addHelpOption();
    const QCommandLineOption every(QStringLiteral("every"),
                                   QStringLiteral("Save again every <ms> milliseconds until stopped."),
                                   QStringLiteral("ms"));
    parser.addOption(every);
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The PNG file to write."));
    parser.process(application);

    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        parser.showHelp(2);
    const QString file = files.first();

    if (!grab(file))
        return 1;
    if (!parser.isSet(every))
        return 0;

    bool isNumber = false;
    const int interval = parser.value(every).toInt(&isNumber);
    if (!isNumber || interval < 10) {
        std::fprintf(stderr, "screengrab: --every needs at least 10 milliseconds\n");
        return 2;
    }
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &application, [&file] { grab(file); });
    timer.start(interval);
    return application.exec();
}
