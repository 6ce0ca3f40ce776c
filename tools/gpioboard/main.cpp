// gpioboard: an emulated board for gpiopanel. It plays the kernel's side of
// the sysfs GPIO interface as a userspace filesystem mounted at
// <testbed>/sys/class/gpio, where umockdev's preload library sends a
// program's /sys/class/gpio. Here: the command line.

#include "model.h"
#include "commandenvironment.h"
#include "drive.h"
#include "server.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

using gpioboard::Options;

namespace {

void usage(FILE *to)
{
    // The five arguments after the text fill %s, %d, %d, %d and %s in that order, so a change of
    // wording must keep the sequence.
    std::fprintf(to,
        "usage: gpioboard [--profile mockup|bcm2835] [--base B] [--lines N] [--label TEXT]\n"
        "                 [--sysfs legacy|both|chip]\n"
        "                 [--testbed DIR] [--log FILE] [--requested LINE]... [-- COMMAND [ARGS...]]\n"
        "       gpioboard drive TESTBED LINE 0|1\n"
        "\n"
        "Serves one GPIO chip at TESTBED/sys/class/gpio: gpiochipB, labelled TEXT\n"
        "(default %s), with N lines (default %d, at most %d) numbered B to B+N-1\n"
        "(default B %d, so there is no line 0). --sysfs chooses the interfaces: legacy\n"
        "(the default; gpiochipN, gpioN, as up to 6.16), both (also chip0, whose lines\n"
        "are chip0/gpioY by offset, as from 6.17 on) or chip (chip0 alone, as a kernel\n"
        "built without CONFIG_GPIO_SYSFS_LEGACY). Without --testbed a temporary testbed\n"
        "is made and removed again. With COMMAND, runs it with UMOCKDEV_DIR=TESTBED\n"
        "and %s added to LD_PRELOAD, stops when it ends and exits with its\n"
        "status; the command dies with the board. Otherwise serves until SIGINT or\n"
        "SIGTERM.\n"
        "--log FILE journals every write, one line each:\n"
        "  MILLISECONDS PATH \"TEXT\" ANSWER   (CLOCK_MONOTONIC; ANSWER ok or an errno name)\n"
        "'drive' sets the level the outside world applies to an exported input (LINE\n"
        "is the offset on chip0 where the board has no legacy interface); a\n"
        "change that matches the line's edge is seen as an interrupt (inotify\n"
        "IN_MODIFY and poll() POLLPRI on its value file).\n"
        "--requested LINE holds the line (a sysfs number) as a program holding it\n"
        "through the GPIO character device does: its export is refused with EBUSY.\n"
        "--profile chooses the chip's driver and its defaults: mockup (the default,\n"
        "the kernel's gpio-mockup, as above) or bcm2835, a Raspberry Pi's SoC\n"
        "(pinctrl-bcm2835: 54 lines at base 512; an unexported pin goes back to\n"
        "input and keeps its last level). --base, --lines and --label override it.\n",
        Options().label.c_str(), Options::defaultLines, Options::maxLines, Options::defaultBase,
        gpioboard::preloadLibrary);
}

// Reads the number as the kernel would, so 0x20 and 040 both mean 32. Both bounds are inclusive. A
// number outside them is still stored in result, so callers use it only after true.
bool parseNumber(const char *text, long low, long high, long *result)
{
    return gpioboard::parseKernelLong(text, result) == 0 && *result >= low && *result <= high;
}

// A Raspberry Pi's GPIO controller as a kernel from 6.6 on numbers it.
const int bcm2835Base = 512;
const int bcm2835Lines = 54;

// Works in two stages: the loop checks and collects, then the code after it settles base, lines
// and label together. On false the options may be half filled, and main() prints the usage instead
// of serving.
bool parseOptions(int argc, char **argv, Options *options)
{
    // What --profile sets, unless the chip's own options are given too.
    long base = -1;
    int lines = -1;
    std::string label;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            if (i + 1 >= argc)
                return false;
            // The command is the tail of argv itself, not a copy, and ends in the null pointer
            // that closes argv.
            options->command = argv + i + 1;
            break;
        }
        if (i + 1 >= argc)
            return false;
        const char *value = argv[++i];
        long n = 0;
        if (arg == "--testbed" || arg == "--log") {
            // An empty string has its own meaning in serve(), no journal or a temporary testbed,
            // so giving one explicitly is refused rather than read as that.
            if (!*value)
                return false;
            (arg == "--log" ? options->log : options->testbed) = value;
        } else if (arg == "--label") {
            // One line of text, as a chip's label file shows it.
            if (!*value || std::strchr(value, '\n'))
                return false;
            // Held back until the loop ends, so that --label X --profile bcm2835 keeps X just as
            // the reverse order does.
            label = value;
        } else if (arg == "--sysfs") {
            const std::string name = value;
            if (name == "legacy")
                options->sysfs = gpioboard::SysfsInterface::Legacy;
            else if (name == "both")
                options->sysfs = gpioboard::SysfsInterface::Both;
            else if (name == "chip")
                options->sysfs = gpioboard::SysfsInterface::Chip;
            else
                return false;
        } else if (arg == "--profile") {
            const std::string name = value;
            if (name == "mockup")
                options->kind = gpioboard::ChipKind::Simulated;
            else if (name == "bcm2835")
                options->kind = gpioboard::ChipKind::Bcm2835;
            else
                return false;
        } else if (arg == "--lines" && parseNumber(value, 1, Options::maxLines, &n)) {
            lines = int(n);
        } else if (arg == "--base" && parseNumber(value, 0, INT_MAX, &n)) {
            base = n;
        } else if (arg == "--requested" && parseNumber(value, 0, INT_MAX, &n)) {
            // The range check waits until after the loop, because --base, --lines or --profile may
            // still follow.
            options->requested.push_back(int(n));
        } else {
            return false;
        }
    }
    if (options->kind == gpioboard::ChipKind::Bcm2835) {
        options->base = bcm2835Base;
        options->lines = bcm2835Lines;
        options->label = "pinctrl-bcm2835";
    }
    if (base >= 0)
        options->base = int(base);
    if (lines > 0)
        options->lines = lines;
    if (!label.empty())
        options->label = label;
    // Keeps base plus lines within an int. It is written as a subtraction because the sum itself
    // could overflow; lines is between 1 and 1024 here, so the difference cannot.
    if (options->base > INT_MAX - options->lines)
        return false;
    // The difference is taken only once line is known to be at least base, so it is never
    // negative. With the default base 1 and 32 lines, 32 passes (31 < 32) and 33 is refused.
    for (int line : options->requested) {
        if (line < options->base || line - options->base >= options->lines)
            return false;
    }
    return true;
}

int driveCommand(int argc, char **argv)
{
    long line = 0;
    // The count of 5 includes the program name and the word drive. The level must be exactly 0 or
    // 1, while LINE takes any form parseNumber() reads.
    if (argc != 5 || !parseNumber(argv[3], 0, INT_MAX, &line)
        || (std::strcmp(argv[4], "0") != 0 && std::strcmp(argv[4], "1") != 0)) {
        usage(stderr);
        return 2;
    }
    return gpioboard::drive(argv[2], line, argv[4][0] == '1');
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "drive") == 0)
        return driveCommand(argc, argv);
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        usage(stderr);
        return 2;
    }
    return gpioboard::serve(options);
}
