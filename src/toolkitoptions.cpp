#include "toolkitoptions.h"

#include <cstring>

namespace {

// Qt 5's own options, as QCoreApplication, QGuiApplication, QApplication and
// the xcb platform take them: each with one dash or two, and those that
// take a value with it as the next word (a few also as "-name=value").
const char *const withValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowtitle",
    "qwindowicon", "geometry", "title", "icon", "session", "style", "stylesheet", "qmljsdebugger",
    "display", "name", "visual",
};
const char *const withEquals[] = {"style=", "stylesheet=", "qmljsdebugger="};
const char *const flags[] = {"reverse", "testability", "widgetcount", "sync", "nograb", "dograb"};

} // namespace

QStringList withoutToolkitOptions(int argc, char **argv)
{
    QStringList words;
    if (argc > 0)
        words << QString::fromLocal8Bit(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        // After "--" every word is the program's, and an argument to it.
        if (!std::strcmp(word, "--")) {
            for (; i < argc; ++i)
                words << QString::fromLocal8Bit(argv[i]);
            break;
        }
        bool qts = false;
        if (word[0] == '-') {
            const char *name = word + (word[1] == '-' ? 2 : 1);
            for (const char *option : withValue) {
                if (!std::strcmp(name, option)) {
                    qts = true;
                    ++i;
                }
            }
            for (const char *option : withEquals)
                qts = qts || !std::strncmp(name, option, std::strlen(option));
            for (const char *option : flags)
                qts = qts || !std::strcmp(name, option);
        }
        if (!qts)
            words << QString::fromLocal8Bit(word);
    }
    return words;
}
