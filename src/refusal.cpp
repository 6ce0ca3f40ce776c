#include "refusal.h"

#include <cstdio>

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
