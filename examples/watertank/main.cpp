#include "quitonsignals.h"
#include "refusal.h"
#include "toolkitoptions.h"
#include "watertankwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

// The example has no options of its own besides these two, but answers them
// (and refuses a mistyped one) before the toolkit needs a display, as the
// panel does.
int readCommandLine(int argc, char **argv)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A simulated water tank beside gpiopanel: an inlet that fills it while line %1 is "
                       "high, and a level switch that drives line %2. Qt's own options (-platform, "
                       "-geometry, ...) work as in any Qt program.")
            .arg(WaterTankWindow::inletLine).arg(WaterTankWindow::switchLine));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    parser.addOptions({help, version});
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const bool parsed = parser.parse(withoutToolkitOptions(argc, argv));
    if (parser.isSet(version) && !parser.isSet(help)) {
        std::fputs("gpiopanel-watertank " GPIOPANEL_VERSION "\n", stdout);
        return 0;
    }
    if (parser.isSet(help)) {
        QCoreApplication application(argc, argv);
        QString text = parser.helpText();
        text.replace(0, text.indexOf(QLatin1Char('\n')), QStringLiteral("Usage: gpiopanel-watertank [options]"));
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    const QString seeHelp = QStringLiteral(" (gpiopanel-watertank --help lists the options)");
    if (!parsed)
        return refuseCommandLine("gpiopanel-watertank", parser.errorText() + seeHelp);
    if (!parser.positionalArguments().isEmpty())
        return refuseCommandLine("gpiopanel-watertank", QStringLiteral("unexpected argument \"%1\"%2")
                                                            .arg(parser.positionalArguments().first(), seeHelp));
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    const int answered = readCommandLine(argc, argv);
    if (answered >= 0)
        return answered;

    QuitOnSignals quitOnSignals;
    QApplication app(argc, argv);
    quitOnSignals.watch(&app);
    WaterTankWindow window;
    window.show();
    // Bound from the event loop, so that the window is up while the two
    // exports wait for the lines to settle.
    QTimer::singleShot(0, &window, &WaterTankWindow::bind);
    return app.exec();
}
