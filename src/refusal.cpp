#include "refusal.h"

#include <cstdio>

namespace {

// What a refusal quotes comes from outside, and may be a whole file's
// worth: its start is enough to find it by.
QString shortened(const QString &text)
{
    // Long enough for any path a user gives.
    const int quotedLimit = 200;
    const int quotedKept = 160;
    QString result;
    for (int at = 0; at < text.size();) {
        const int open = text.indexOf(QLatin1Char('"'), at);
        const int close = open < 0 ? -1 : text.indexOf(QLatin1Char('"'), open + 1);
        if (close < 0) {
            result += text.mid(at);
            break;
        }
        result += text.mid(at, open + 1 - at);
        const int length = close - open - 1;
        if (length > quotedLimit)
            result += text.mid(open + 1, quotedKept) + QLatin1String("...");
        else
            result += text.mid(open + 1, length);
        result += QLatin1Char('"');
        at = close + 1;
    }
    const int lineLimit = 1000;
    if (result.size() > lineLimit)
        result = result.left(lineLimit) + QLatin1String("...");
    return result;
}

} // namespace

QString escapedLine(const QString &text)
{
    QString line;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            line += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            line += QLatin1String("\\t");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            line += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            line += c;
    }
    return line;
}

int refuseCommandLine(const char *program, const QString &why)
{
    std::fprintf(stderr, "%s: %s\n", program, qPrintable(escapedLine(shortened(why))));
    return 2;
}
