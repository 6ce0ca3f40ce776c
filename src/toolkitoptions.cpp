#include "toolkitoptions.h"

#include <cstdio>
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

int refuseCommandLine(const char *program, const QString &why)
{
    QString line;
    for (const QChar c : why) {
        if (c == QLatin1Char('\n'))
            line += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            line += QLatin1String("\\t");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            line += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            line += c;
    }
    std::fprintf(stderr, "%s: %s\n", program, qPrintable(line));
    return 2;
}
