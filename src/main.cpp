#include "commandline.h"
#include "gpio.h"
#include "mainwindow.h"
#include "quitonsignals.h"
#include "recorder.h"
#include "refusal.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    const CommandLine commandLine = CommandLine::read(argc, argv);
    if (commandLine.exitStatus >= 0)
        return commandLine.exitStatus;
    // Process-wide: every line the window binds goes through the one chip.
    if (!commandLine.chipEntry.isEmpty())
        velgor::useChipInterface(commandLine.chipEntry.toStdString());
    // The last check, as the others before the toolkit: it makes the file.
    Recorder recorder(commandLine.lines, commandLine.lineNames);
    if (commandLine.record && !recorder.start(commandLine.recordFile, commandLine.force))
        return refuseCommandLine("gpiopanel", recorder.error());
    // Said once the panel is sure to start: a refusal is its one line.
    if (!commandLine.notice.isEmpty())
        std::fprintf(stderr, "gpiopanel: %s\n", qPrintable(commandLine.notice));

    QuitOnSignals quitOnSignals;
    // On a high-density screen the whole window scales as one, lamps and the
    // numbers in them alike, as Qt 6 always does. Qt 5 rounds the ratio to a
    // whole one, so that a screen near 96 dpi (Xvfb's 100) stays at 1.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
#endif
    // The toolkit takes its own options (-platform, -geometry, ...) here.
    QApplication application(argc, argv);
    // Written out while the application is still there: closing the window,
    // SIGTERM and SIGINT all come this way.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &recorder, &Recorder::finish);
    quitOnSignals.watch(&application);
    MainWindow window(commandLine.lines, commandLine.lineNames);
    window.show();
    return application.exec();
}
