#include "linemap.h"
#include "mainwindow.h"
#include "quitonsignal.h"
#include "recorder.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

// The panel's own options. Their texts here are the ones `gpiopanel --help`
// prints, and the manual page says the same.
class PanelOptions
{
public:
    PanelOptions()
        : help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")),
          version({QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Show the version and exit.")),
          lines(QStringLiteral("lines"),
                QStringLiteral("Bind the 16 lamps and then the 8 buttons, in this order, to the lines of LIST: "
                               "sysfs line numbers, or offsets within the chip of --chip; numbers and ranges "
                               "such as 513-536 or 2-17,530,531. At most 24; the widgets past the end of a "
                               "shorter list stay unbound."),
                QStringLiteral("LIST")),
          chip(QStringLiteral("chip"),
               QStringLiteral("Take the numbers of --lines as offsets within the GPIO chip NAME, found in "
                              "/sys/class/gpio by its label (such as pinctrl-bcm2711) or its directory name "
                              "(such as gpiochip512), and add its base; offsets must be below its ngpio. "
                              "Without --lines, offsets 1 to 24."),
               QStringLiteral("NAME")),
          record(QStringLiteral("record"),
                 QStringLiteral("Record every bound line into FILE, a Value Change Dump (VCD) that waveform "
                                "viewers such as GTKWave, PulseView and sigrok-cli open: the level each lamp "
                                "reads, the levels and directions the buttons write, in microseconds from the "
                                "start. An existing FILE is refused unless --force is given."),
                 QStringLiteral("FILE")),
          force(QStringLiteral("force"), QStringLiteral("With --record: overwrite FILE if it exists."))
    {
        parser.setApplicationDescription(
            QStringLiteral("A front panel for the GPIO lines of a Linux board, through /sys/class/gpio: "
                           "16 lamps that show their lines and 8 buttons that drive theirs, bound to lines "
                           "1 to 24 unless --lines or --chip choose others. Qt's own options (-platform, "
                           "-geometry, ...) work as in any Qt program."));
        parser.addOptions({help, version, lines, chip, record, force});
        // "-geometry" on a platform that does not take it is one unknown
        // option, not eight unknown letters.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    }

    QCommandLineParser parser;
    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption lines;
    QCommandLineOption chip;
    QCommandLineOption record;
    QCommandLineOption force;
};

const char *const versionText = "gpiopanel " GPIOPANEL_VERSION "\n";

// A refusal: one line, before anything is bound.
int refuse(const QString &why)
{
    std::fprintf(stderr, "gpiopanel: %s\n", qPrintable(why));
    return 2;
}

// --help and --version must work where there is no display (over ssh, in
// a package check), so they are answered before a QApplication exists.
bool asksForHelpOrVersion(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--"))
            return false;
        for (const char *word : {"-h", "--help", "-help", "-v", "--version", "-version"}) {
            if (!std::strcmp(argv[i], word))
                return true;
        }
    }
    return false;
}

// After parse(), whatever else is wrong with the command line.
int answerHelpOrVersion(PanelOptions &options)
{
    if (options.parser.isSet(options.version) && !options.parser.isSet(options.help)) {
        std::fputs(versionText, stdout);
    } else {
        // The same first line however the program was started.
        QString text = options.parser.helpText();
        text.replace(0, text.indexOf(QLatin1Char('\n')), QStringLiteral("Usage: gpiopanel [options]"));
        std::fputs(qPrintable(text), stdout);
    }
    return 0;
}

int helpOrVersion(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    PanelOptions options;
    options.parser.parse(application.arguments());
    return answerHelpOrVersion(options);
}

} // namespace

int main(int argc, char **argv)
{
    if (asksForHelpOrVersion(argc, argv))
        return helpOrVersion(argc, argv);

    // The toolkit takes its own options (-platform, -geometry, ...) out of
    // the arguments here; what is left is the panel's.
    QApplication application(argc, argv);

    PanelOptions options;
    QCommandLineParser &parser = options.parser;
    const bool parsed = parser.parse(application.arguments());
    // Asked for in a form the first look did not catch ("--chip x -help").
    if (parser.isSet(options.help) || parser.isSet(options.version))
        return answerHelpOrVersion(options);
    if (!parsed)
        return refuse(parser.errorText() + QStringLiteral(" (gpiopanel --help lists the options)"));
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("unexpected argument \"%1\" (gpiopanel --help lists the options)")
                          .arg(parser.positionalArguments().first()));
    for (const QCommandLineOption *option : {&options.lines, &options.chip, &options.record}) {
        if (parser.values(*option).size() > 1)
            return refuse(QStringLiteral("--%1 is given more than once").arg(option->names().first()));
    }

    LineMap map;
    if (parser.isSet(options.lines) && !map.parse(parser.value(options.lines)))
        return refuse(map.error());
    if (parser.isSet(options.chip) && !map.chooseChip(parser.value(options.chip)))
        return refuse(map.error());
    if (!map.resolve())
        return refuse(map.error());
    if (parser.isSet(options.force) && !parser.isSet(options.record))
        return refuse(QStringLiteral("--force goes with --record (gpiopanel --help lists the options)"));

    // Last of the checks: it makes the file.
    Recorder recorder(map.lines());
    if (parser.isSet(options.record)) {
        if (!recorder.start(parser.value(options.record), parser.isSet(options.force)))
            return refuse(recorder.error());
        quitOnSignals();
    }

    MainWindow window(map.lines());
    window.show();
    return application.exec();
}
