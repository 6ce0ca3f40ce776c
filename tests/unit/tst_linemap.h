// The line map's suite, in two files: tst_linemap.cpp has the lines by
// number and the chips by name, tst_linemap_names.cpp the lines by the
// names the chips' character devices give them.
#ifndef TST_LINEMAP_H
#define TST_LINEMAP_H

#include "linemap.h"

#include <QObject>
#include <QString>
#include <QVector>

// The refusal as the command line says it; empty when there is none.
inline QString said(const LineMap &map, bool taken)
{
    return taken ? QString() : map.refusal().asOption();
}

inline QVector<int> span(int first, int last)
{
    QVector<int> lines;
    for (int line = first; line <= last; ++line)
        lines << line;
    return lines;
}

class tst_LineMap : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void resolve_data();
    void resolve();
    void chipInterface_data();
    void chipInterface();
    void notice_data();
    void notice();
    void names_data();
    void names();
    void choiceByName_data();
    void choiceByName();
};

#endif
