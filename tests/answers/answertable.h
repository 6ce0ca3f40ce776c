#ifndef ANSWERTABLE_H
#define ANSWERTABLE_H

// The answer table (sysfs-answers.table) as its runner reads it: rows of
// steps and checks, their lines made sysfs numbers on the chip the table
// runs on, each row with the answer of the platform it runs on.

#include "testchip.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The names the table gives the emulated board and the kernel model (on
// plain files) among the kernels, and whether a platform is one of them.
QString boardPlatform();
QString modelPlatform();
bool isEmulation(const QString &platform);
// The name the table gives the driver of a chip that answers apart from
// the simulators ("bcm2835"), found by its label; empty for a simulator's.
QString driverOf(const TestChip &chip);
// "ok", or the errno's name ("EINVAL").
QString errnoName(int error);

struct Step
{
    enum Kind { Write, Drive };
    Kind kind = Write;
    QString file;       // below the gpio class directory
    QByteArray text;
    int line = 0;
    bool level = false;
};

struct Check
{
    enum Kind { Content, Gone, Unreadable, Has, Inotify, Poll, Fstat };
    Kind kind = Content;
    QString file;
    QByteArray text;
    QStringList words;  // entries, events, the errno of a refused read, or an fstat's fields
    bool exactly = false; // inotify: every event, in order
};

struct Row
{
    QString name;
    QList<Step> before;
    QList<Step> done;
    int answer = 0;
    QList<Check> after;
    QList<int> lines;   // every line the row may leave changed
    QString leftOut;    // why the row does not run here, if it does not
    QString note;       // where the board or the model knowingly differs from the newest kernel
};

class Table
{
public:
    // The rows on `chip`, with the answers of `platform` (a kernel series,
    // or the board).
    bool load(const QString &path, const TestChip &chip, const QString &platform);
    QString error;
    QList<Row> rows;

private:
    bool steps(const QByteArray &field, QList<Step> *steps, bool statesAllowed);
    bool checks(const QByteArray &field, QList<Check> *checks, QString *note);
    bool answer(const QByteArray &field, Row *row) const;
    QHash<QByteArray, QList<Step>> states;
    TestChip chip;
    QString platform;
    QString driver;
};

#endif // ANSWERTABLE_H
