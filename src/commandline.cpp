/*
 * Turns the arguments into a CommandLine that either carries an exit status to end with or the
 * lines and recording options for the panel. Help and version are answered first, then come the
 * refusals and the chip listing, and last the choice of lines from options and configuration
 * files. Status 2 stands for a refused command line, 1 for a listing that failed, 0 for an
 * answered request, and -1 for a choice that is complete.
 */
#include "commandline.h"

#include "chardevicelines.h"
#include "chiplist.h"
#include "chiplisting.h"
#include "linechoice.h"
#include "refusal.h"
#include "toolkitoptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <memory>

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
                               "such as 513-536 or 2-17,530,531; where the chips' character devices name "
                               "their lines, names too, such as GPIO17, and ranges of names such as "
                               "GPIO4-GPIO13. At most 24; the widgets past the end of a shorter list stay "
                               "unbound."),
                QStringLiteral("LIST")),
          chip(QStringLiteral("chip"),
               QStringLiteral("Take the numbers of --lines as offsets within the GPIO chip NAME, found in "
                              "/sys/class/gpio by its label (such as pinctrl-bcm2711) or its directory name "
                              "(such as gpiochip512 or chip0), and add its base; offsets must be below its "
                              "ngpio. Without --lines, offsets 1 to 24. On a kernel without the legacy GPIO "
                              "numbers (no /sys/class/gpio/export), the offsets are bound through the chip's "
                              "chipX entry."),
               QStringLiteral("NAME")),
          config(QStringLiteral("config"),
                 QStringLiteral("Read the choice of lines (chip=NAME, lines=LIST) from FILE instead of "
                                "/etc/gpiopanel.conf and ~/.config/gpiopanel/gpiopanel.conf. --chip and "
                                "--lines win over any file."),
                 QStringLiteral("FILE")),
          noConfig(QStringLiteral("no-config"), QStringLiteral("Read no configuration file.")),
          listChips(QStringLiteral("list-chips"),
                    QStringLiteral("List the GPIO chips in /sys/class/gpio (name, label, base, number of "
                                   "lines, the lines exported now) and exit. Where a chip's character device "
                                   "names its lines, each line follows: offset, name, number, and who uses it.")),
          json(QStringLiteral("json"), QStringLiteral("With --list-chips: print the list as one JSON document.")),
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
                           "1 to 24 unless --lines, --chip or gpiopanel.conf choose others. Qt's own "
                           "options (-platform, -geometry, ...) work as in any Qt program."));
        // The help text lists the options in this order.
        parser.addOptions({help, version, lines, chip, config, noConfig, listChips, json, record, force});
        // "-geometry" on a platform that does not take it is one unknown
        // option, not eight unknown letters.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    }

    // The options are kept as members beside the parser, so that the code below asks for them by
    // object and cannot misspell a name.
    QCommandLineParser parser;
    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption lines;
    QCommandLineOption chip;
    QCommandLineOption config;
    QCommandLineOption noConfig;
    QCommandLineOption listChips;
    QCommandLineOption json;
    QCommandLineOption record;
    QCommandLineOption force;
};

// GPIOPANEL_VERSION has to be defined as a string literal, quotes included, for the three pieces
// to join at compile time.
const char *const versionText = "gpiopanel " GPIOPANEL_VERSION "\n";

// The callers in this file ignore the returned value, since result.exitStatus is set to 2 before
// the first of them.
int refuse(const QString &why)
{
    return refuseCommandLine("gpiopanel", why);
}

int answerHelpOrVersion(int argc, char **argv, PanelOptions &options)
{
    // With both options given, help wins.
    if (options.parser.isSet(options.version) && !options.parser.isSet(options.help)) {
        std::fputs(versionText, stdout);
    } else {
        // The help text is built from the application object, which needs
        // no display; the same first line however the program was started.
        QCoreApplication application(argc, argv);
        QString text = options.parser.helpText();
        // Replaces only the text before the first newline, so the rest of Qt's help follows
        // unchanged.
        text.replace(0, text.indexOf(QLatin1Char('\n')), QStringLiteral("Usage: gpiopanel [options]"));
        std::fputs(qPrintable(text), stdout);
    }
    return 0;
}

// The character devices that name the lines. The tests' build reads those
// of the directory its test names, and none without one, so that no test
// reads this machine's own chips.
std::unique_ptr<LineInfoSource> lineInfoSource()
{
#ifdef GPIOPANEL_TEST_BUILD
    const QString dir = qEnvironmentVariable("GPIOPANEL_TEST_DEVICE_DIR");
    // Without a directory there is no source at all, so callers must be ready for a null pointer.
    if (dir.isEmpty())
        return nullptr;
    return std::make_unique<CharDeviceLines>(dir);
#else
    return std::make_unique<CharDeviceLines>();
#endif
}

// The chips, for a user choosing the lines.
int listChips(bool json)
{
    ChipList chips;
    // Status 1 rather than 2: the command line was right, but the class directory could not be
    // listed.
    if (!chips.read()) {
        std::fprintf(stderr, "gpiopanel: %s\n", qPrintable(chips.error()));
        return 1;
    }
    // Line names are an addition; without a source the chips are listed all the same.
    if (const std::unique_ptr<LineInfoSource> lineInfo = lineInfoSource())
        chips.readLines(*lineInfo);
    // Returns before the message about an empty list, so a script gets a valid document with an
    // empty chips array when there are none.
    if (json) {
        std::fputs(ChipListing::json(chips).constData(), stdout);
        return 0;
    }
    const QStringList lines = ChipListing::text(chips);
    // Goes to stderr and leaves the status at 0: finding no chip is an answer, not a failure, and
    // stdout stays empty.
    if (lines.isEmpty())
        std::fprintf(stderr, "gpiopanel: there is no GPIO chip in /sys/class/gpio/\n");
    for (const QString &line : lines)
        std::printf("%s\n", qPrintable(escapedLine(line)));
    return 0;
}

// The system-wide configuration file. The tests' build of the program
// (never installed) reads the one its test names instead, and a user's
// file only from XDG_CONFIG_HOME, so that no test reads this machine's
// own configuration.
QVector<LineConfig::File> usualConfigFiles()
{
#ifdef GPIOPANEL_TEST_BUILD
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("HOME"));
    return LineConfig::usualFiles(qEnvironmentVariable("GPIOPANEL_TEST_SYSTEM_CONFIG"), environment);
#else
    return LineConfig::usualFiles(QStringLiteral("/etc/gpiopanel.conf"), QProcessEnvironment::systemEnvironment());
#endif
}

} // namespace

// The order of the checks decides which message a user sees when several things are wrong, since
// the first refusal returns. Options are checked before any configuration file or chip is looked
// at, except for --force, which comes after the choice of lines.
CommandLine CommandLine::read(int argc, char **argv)
{
    CommandLine result;
    PanelOptions options;
    QCommandLineParser &parser = options.parser;
    // Qt's own options are taken out first, as this parser does not know them and would report
    // them as errors. parse() is used rather than process(), which would print and exit by itself;
    // here the result has to wait until help and version have been looked for.
    const bool parsed = parser.parse(withoutToolkitOptions(argc, argv));
    // Asked for however the rest is wrong ("--chip x -help").
    if (parser.isSet(options.help) || parser.isSet(options.version)) {
        result.exitStatus = answerHelpOrVersion(argc, argv, options);
        return result;
    }
    // Set once here, so that each refusal below only has to print its reason and return.
    result.exitStatus = 2;
    if (!parsed) {
        refuse(parser.errorText() + QStringLiteral(" (gpiopanel --help lists the options)"));
        return result;
    }
    // The panel takes options only, so a stray word, such as a list of lines split by a space, is
    // refused instead of being ignored.
    if (!parser.positionalArguments().isEmpty()) {
        refuse(QStringLiteral("unexpected argument \"%1\" (gpiopanel --help lists the options)")
                   .arg(parser.positionalArguments().first()));
        return result;
    }
    // value() would quietly take the last of several values, so an option that carries one may be
    // given only once. Repeating a plain switch changes nothing and is let through.
    for (const QCommandLineOption *option : {&options.lines, &options.chip, &options.config, &options.record}) {
        if (parser.values(*option).size() > 1) {
            refuse(QStringLiteral("--%1 is given more than once").arg(option->names().first()));
            return result;
        }
    }
    if (parser.isSet(options.json) && !parser.isSet(options.listChips)) {
        refuse(QStringLiteral("--json goes with --list-chips (gpiopanel --help lists the options)"));
        return result;
    }
    // The listing needs no choice of lines, so it returns before any configuration file is read.
    if (parser.isSet(options.listChips)) {
        result.exitStatus = listChips(parser.isSet(options.json));
        return result;
    }
    // Refused rather than letting one of them win, as they ask for opposite things.
    if (parser.isSet(options.config) && parser.isSet(options.noConfig)) {
        refuse(QStringLiteral("--config and --no-config exclude each other"));
        return result;
    }

    // Stays empty with --no-config, which leaves the choice to the command line and the defaults.
    // A file named by --config takes the place of the usual ones and is not added to them.
    QVector<LineConfig::File> files;
    if (parser.isSet(options.config))
        files = {{parser.value(options.config), true}};
    else if (!parser.isSet(options.noConfig))
        files = usualConfigFiles();
    // Declared before choice, which is handed the bare pointer, so that it is destroyed after it.
    // In the tests' build it can be null.
    const std::unique_ptr<LineInfoSource> lineInfo = lineInfoSource();
    LineChoice choice(QStringLiteral("/sys/class/gpio/"), lineInfo.get());
    // Whether an option was given is passed beside its value, because an option given an empty
    // value and one left out both yield an empty string.
    if (!choice.choose({parser.isSet(options.lines), parser.value(options.lines), parser.isSet(options.chip),
                        parser.value(options.chip)}, files)) {
        refuse(choice.error());
        return result;
    }
    if (parser.isSet(options.force) && !parser.isSet(options.record)) {
        refuse(QStringLiteral("--force goes with --record (gpiopanel --help lists the options)"));
        return result;
    }
    // Not a refusal: the binding then runs as it always does, and its
    // exports fail where the kernel has no such lines.
    result.notice = choice.notice();
    // Replaces the 2 only here, once nothing can be refused any more; from this point the fields
    // below hold the choice.
    result.exitStatus = -1;
    result.lines = choice.lines();
    result.lineNames = choice.lineNames();
    result.chipEntry = choice.chipEntry();
    // Kept apart from the file name, so that --record with an empty name still counts as asked
    // for.
    result.record = parser.isSet(options.record);
    result.recordFile = parser.value(options.record);
    result.force = parser.isSet(options.force);
    return result;
}
