// Linux's sysfs GPIO as a program meets it: what each write is answered
// with, what the files read afterwards, what a watcher and poll() learn.
// The cases are in sysfs-answers.table, written from the kernel's answers;
// the same rows run on the emulated board (on the host) and on the real
// kernel (GPIOPANEL_BACKEND=kernel, in the kernel rig's virtual machine),
// so that the board cannot drift from the kernel unnoticed.

#include "panelrig.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// A watch or poll() needs this long to be sure that nothing comes.
const int quietMs = 500;

// The kernels the table names answers for, oldest first; the board answers
// as the newest unless a row says otherwise.
const QStringList kernelSeriesNamed {QStringLiteral("6.1"), QStringLiteral("6.12"), QStringLiteral("7.3")};
const QString board = QStringLiteral("board");

// The series this kernel is of, as the rig names it ("6.12"), or as its
// release starts.
QString kernelSeries()
{
    const QString named = QString::fromLocal8Bit(qgetenv("KERNELRIG_SERIES"));
    if (!named.isEmpty())
        return named;
    utsname system;
    if (uname(&system) != 0)
        return QStringLiteral("unknown");
    static const QRegularExpression series(QStringLiteral("^\\d+\\.\\d+"));
    return series.match(QString::fromLatin1(system.release)).captured(0);
}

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
    enum Kind { Content, Gone, Has, Inotify, Poll };
    Kind kind = Content;
    QString file;
    QByteArray text;
    QStringList words;  // entries, or events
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
    QString note;       // where the board knowingly differs from the newest kernel
};

struct Token
{
    QByteArray text;
    bool quoted;
};

const struct {
    const char *name;
    int number;
} errnoNames[] = {
    {"EINVAL", EINVAL}, {"EBUSY", EBUSY}, {"EIO", EIO}, {"EPERM", EPERM}, {"ERANGE", ERANGE},
    {"ENODEV", ENODEV}, {"ENOENT", ENOENT}, {"EACCES", EACCES}, {"ENXIO", ENXIO}, {"E2BIG", E2BIG},
};

QString errnoName(int error)
{
    if (error == 0)
        return QStringLiteral("ok");
    for (const auto &known : errnoNames)
        if (known.number == error)
            return QString::fromLatin1(known.name);
    return QStringLiteral("errno %1").arg(error);
}

// Splits at `separator` outside quoted texts.
QList<QByteArray> split(const QByteArray &text, char separator)
{
    QList<QByteArray> parts;
    QByteArray part;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (quoted && c == '\\' && i + 1 < text.size()) {
            part += c;
            part += text.at(++i);
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == separator && !quoted) {
            parts << part.trimmed();
            part.clear();
        } else {
            part += c;
        }
    }
    parts << part.trimmed();
    return parts;
}

// The chip's numbers in a word or a text of a row: {N} is line N of the
// chip (its base + N), written in N's own form (decimal, 0x hexadecimal, 0
// octal); {N+2^32} and {N-2^32} are that number plus or minus 2^32, in
// decimal; {} is the base; {label} the chip's label.
bool expandChip(QByteArray *text, const TestChip &chip)
{
    QByteArray result;
    int at = 0;
    for (int open; (open = text->indexOf('{', at)) >= 0;) {
        const int close = text->indexOf('}', open);
        if (close < 0)
            return false;
        result += text->mid(at, open - at);
        QByteArray inside = text->mid(open + 1, close - open - 1);
        at = close + 1;
        if (inside == "label") {
            result += chip.label.toUtf8();
            continue;
        }
        qint64 wrap = 0;
        if (inside.endsWith("+2^32") || inside.endsWith("-2^32")) {
            wrap = inside.at(inside.size() - 5) == '+' ? (qint64(1) << 32) : -(qint64(1) << 32);
            inside.chop(5);
        }
        int radix = 10;
        QByteArray digits = inside;
        if (inside.startsWith("0x")) {
            radix = 16;
            digits = inside.mid(2);
        } else if (inside.size() > 1 && inside.startsWith('0')) {
            radix = 8;
            digits = inside.mid(1);
        }
        bool isNumber = true;
        const qint64 offset = inside.isEmpty() ? 0 : digits.toLongLong(&isNumber, radix);
        if (!isNumber || (digits.isEmpty() && !inside.isEmpty()))
            return false;
        const qint64 number = chip.base + offset + wrap;
        if (wrap != 0 || radix == 10)
            result += QByteArray::number(number);
        else
            result += (radix == 16 ? "0x" : "0") + QByteArray::number(number, radix);
    }
    *text = result + text->mid(at);
    return true;
}

bool tokenize(const QByteArray &text, QList<Token> *tokens, const TestChip &chip)
{
    int i = 0;
    while (i < text.size()) {
        if (text.at(i) == ' ' || text.at(i) == '\t') {
            ++i;
        } else if (text.at(i) == '"') {
            QByteArray value;
            for (++i; i < text.size() && text.at(i) != '"'; ++i) {
                char c = text.at(i);
                if (c == '\\' && i + 1 < text.size()) {
                    c = text.at(++i);
                    if (c == 'n')
                        c = '\n';
                    else if (c == 't')
                        c = '\t';
                    else if (c == 'x' && i + 2 < text.size()) {
                        c = char(text.mid(i + 1, 2).toInt(nullptr, 16));
                        i += 2;
                    }
                }
                value += c;
            }
            if (i >= text.size() || !expandChip(&value, chip))
                return false;
            ++i;
            if (i < text.size() && text.at(i) == '*') {
                int end = ++i;
                while (end < text.size() && text.at(end) >= '0' && text.at(end) <= '9')
                    ++end;
                value = value.repeated(text.mid(i, end - i).toInt());
                i = end;
            }
            *tokens << Token {value, true};
        } else {
            const int start = i;
            while (i < text.size() && text.at(i) != ' ' && text.at(i) != '\t' && text.at(i) != '"')
                ++i;
            QByteArray word = text.mid(start, i - start);
            if (!expandChip(&word, chip))
                return false;
            *tokens << Token {word, false};
        }
    }
    return true;
}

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
    bool checks(const QByteArray &field, QList<Check> *checks);
    bool answer(const QByteArray &field, Row *row) const;
    QHash<QByteArray, QList<Step>> states;
    TestChip chip;
    QString platform;
};

int errnoNumber(const QByteArray &name)
{
    if (name == "ok")
        return 0;
    for (const auto &known : errnoNames)
        if (name == known.name)
            return known.number;
    return -1;
}

// "ok", "EINVAL", or one answer per platform: "EPERM[6.1,6.12] EINVAL[7.3]".
bool Table::answer(const QByteArray &field, Row *row) const
{
    const QList<QByteArray> words = field.simplified().split(' ');
    if (words.size() == 1 && !words.first().contains('[')) {
        row->answer = errnoNumber(words.first());
        return row->answer >= 0;
    }
    static const QRegularExpression perPlatform(QStringLiteral("^(\\w+)\\[([\\w.,]+)\\]$"));
    QHash<QString, int> answers;
    for (const QByteArray &word : words) {
        const QRegularExpressionMatch match = perPlatform.match(QString::fromLatin1(word));
        if (!match.hasMatch())
            return false;
        const int number = errnoNumber(match.captured(1).toLatin1());
        if (number < 0)
            return false;
        for (const QString &name : match.captured(2).split(QLatin1Char(','))) {
            if ((!kernelSeriesNamed.contains(name) && name != board) || answers.contains(name))
                return false;
            answers.insert(name, number);
        }
    }
    const QString newest = kernelSeriesNamed.last();
    QString taken = platform;
    if (platform == board && !answers.contains(board))
        taken = newest;
    if (!answers.contains(taken)) {
        row->leftOut = QStringLiteral("the table has no answer for %1 in this row").arg(taken);
        return true;
    }
    row->answer = answers.value(taken);
    if (platform == board && answers.contains(newest) && answers.value(board) != answers.value(newest))
        row->note = QStringLiteral("the board answers %1 here, %2 answers %3")
                        .arg(errnoName(row->answer), newest, errnoName(answers.value(newest)));
    return true;
}

bool Table::steps(const QByteArray &field, QList<Step> *result, bool statesAllowed)
{
    if (field.isEmpty())
        return true;
    for (const QByteArray &item : split(field, ';')) {
        QList<Token> tokens;
        if (!tokenize(item, &tokens, chip) || tokens.isEmpty())
            return false;
        if (statesAllowed && tokens.size() == 1 && states.contains(tokens.first().text)) {
            *result += states.value(tokens.first().text);
        } else if (tokens.size() == 3 && tokens.at(0).text == "drive") {
            Step step;
            step.kind = Step::Drive;
            step.line = tokens.at(1).text.toInt();
            step.level = tokens.at(2).text == "1";
            *result << step;
        } else if (tokens.size() == 2 && tokens.at(1).quoted) {
            Step step;
            step.file = QString::fromLatin1(tokens.at(0).text);
            step.text = tokens.at(1).text;
            *result << step;
        } else {
            return false;
        }
    }
    return true;
}

bool Table::checks(const QByteArray &field, QList<Check> *result)
{
    for (const QByteArray &item : split(field, ';')) {
        QList<Token> tokens;
        if (!tokenize(item, &tokens, chip) || tokens.size() < 2)
            return false;
        Check check;
        const QByteArray first = tokens.at(0).text;
        if (first == "has" || first == "inotify" || first == "poll") {
            check.kind = first == "has" ? Check::Has : first == "inotify" ? Check::Inotify : Check::Poll;
            check.file = QString::fromLatin1(tokens.at(1).text);
            for (int i = 2; i < tokens.size(); ++i)
                if (tokens.at(i).text != "none")
                    check.words << QString::fromLatin1(tokens.at(i).text);
        } else if (tokens.size() == 2 && tokens.at(1).quoted) {
            check.file = QString::fromLatin1(first);
            check.text = tokens.at(1).text;
        } else if (tokens.size() == 2 && tokens.at(1).text == "gone") {
            check.kind = Check::Gone;
            check.file = QString::fromLatin1(first);
        } else {
            return false;
        }
        *result << check;
    }
    return true;
}

bool Table::load(const QString &path, const TestChip &onChip, const QString &answersOf)
{
    chip = onChip;
    platform = answersOf;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    int number = 0;
    static const QRegularExpression lineNumber(QStringLiteral("gpio(\\d+)"));
    for (const QByteArray &raw : file.readAll().split('\n')) {
        ++number;
        const QByteArray line = raw.trimmed();
        const QString where = QStringLiteral("%1:%2").arg(path).arg(number);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith("state ")) {
            const int equals = line.indexOf('=');
            QList<Step> defined;
            if (equals < 0 || !steps(line.mid(equals + 1).trimmed(), &defined, true)) {
                error = where + QStringLiteral(": a state is \"state NAME = steps\"");
                return false;
            }
            states.insert(line.mid(6, equals - 6).trimmed(), defined);
            continue;
        }
        const QList<QByteArray> fields = split(line, '|');
        Row row;
        bool known = false;
        if (fields.size() == 5) {
            row.name = QString::fromUtf8(fields.at(0));
            known = answer(fields.at(3), &row) && steps(fields.at(1), &row.before, true)
                    && steps(fields.at(2), &row.done, false) && !row.done.isEmpty()
                    && checks(fields.at(4), &row.after);
        }
        if (!known) {
            error = where + QStringLiteral(": not a row (name | before | done | answer | after)");
            return false;
        }
        // Every line of the chip the row touches, to be put back
        // afterwards: by name, and as written to export (the kernel cuts the
        // number to 32 bits).
        QSet<int> lines {chip.line(5)};
        auto note = [&](const Step &step) {
            if (step.kind == Step::Drive)
                lines << step.line;
            if (step.file == QLatin1String("export") || step.file == QLatin1String("unexport")) {
                bool isNumber = false;
                const QByteArray number = step.text.trimmed();
                const qlonglong n = number.startsWith('-') ? number.toLongLong(&isNumber, 0)
                                                           : qlonglong(number.toULongLong(&isNumber, 0));
                if (isNumber && chip.holds(qlonglong(quint32(n))))
                    lines << int(quint32(n));
            }
            const QRegularExpressionMatch named = lineNumber.match(step.file);
            if (named.hasMatch() && chip.holds(named.captured(1).toLongLong()))
                lines << named.captured(1).toInt();
        };
        for (const Step &step : row.before + row.done)
            note(step);
        row.lines = lines.values();
        std::sort(row.lines.begin(), row.lines.end());
        rows << row;
    }
    return true;
}

// The file's whole content, or null when it cannot be opened (errno then
// says why).
QByteArray readAll(const QString &path, int *error)
{
    *error = 0;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0) {
        *error = errno;
        return QByteArray();
    }
    QByteArray content("");
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, int(n));
    if (n < 0)
        *error = errno;
    ::close(fd);
    return content;
}

QString printable(const QByteArray &text)
{
    if (text.size() > 40)
        return printable(text.left(16)) + QStringLiteral("... (%1 bytes)").arg(text.size());
    QString result = QStringLiteral("\"");
    for (char c : text) {
        if (c == '\n')
            result += QStringLiteral("\\n");
        else if (c == '"' || c == '\\')
            result += QLatin1String("\\") + QLatin1Char(c);
        else if (c < 32 || c > 126)
            result += QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
        else
            result += QLatin1Char(c);
    }
    return result + QLatin1Char('"');
}

QStringList inotifyEvents(uint32_t mask)
{
    QStringList names;
    if (mask & IN_MODIFY)
        names << QStringLiteral("MODIFY");
    if (mask & IN_ATTRIB)
        names << QStringLiteral("ATTRIB");
    if (mask & IN_DELETE_SELF)
        names << QStringLiteral("DELETE_SELF");
    if (mask & IN_MOVE_SELF)
        names << QStringLiteral("MOVE_SELF");
    if (mask & IN_IGNORED)
        names << QStringLiteral("IGNORED");
    return names;
}

// One watch (inotify) or one armed poll() on a file, set before the row's
// steps and read after them.
struct Observer
{
    const Check *check;
    int fd = -1;
    uint32_t seen = 0;

    ~Observer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void collect()
    {
        if (check->kind != Check::Inotify || fd < 0)
            return;
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                seen |= event->mask;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }
    QStringList events() const
    {
        return inotifyEvents(seen);
    }
};

} // namespace

class tst_SysfsAnswers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void answers_data();
    void answers();

private:
    int perform(const Step &step);
    QString describe(const Step &step) const;

    QScopedPointer<PanelRig> rig;
    Table table;
    QList<int> touched;
};

// The rows speak in offsets on the chip: on the kernel rig's chip at its
// dynamic base, on the board at 512 as on current kernels.
void tst_SysfsAnswers::initTestCase()
{
    rig.reset(new PanelRig);
    QVERIFY2(rig->startChip(ChipBase::Dynamic), qPrintable(rig->error()));
    const bool onKernel = PanelRig::backend() == PanelRig::Kernel;
    const QString platform = onKernel ? kernelSeries() : board;
    QVERIFY2(table.load(QStringLiteral(ANSWER_TABLE), rig->chip(), platform), qPrintable(table.error));
    qInfo("%s on %s, chip %s", onKernel ? qPrintable(QStringLiteral("kernel %1").arg(platform)) : "the emulated board",
          qPrintable(rig->mountPoint()), qPrintable(rig->chip().describe()));
    QStringList leftOut;
    for (const Row &row : qAsConst(table.rows))
        if (!row.leftOut.isEmpty())
            leftOut << row.name;
    if (!leftOut.isEmpty())
        qInfo("%d rows are left out, having no answer for %s: %s", int(leftOut.size()), qPrintable(platform),
              qPrintable(leftOut.join(QStringLiteral("; "))));
}

void tst_SysfsAnswers::cleanupTestCase()
{
    if (!rig)
        return;
    const bool clean = rig->stop();
    QVERIFY2(clean, qPrintable(rig->error()));
}

void tst_SysfsAnswers::cleanup()
{
    rig->resetLines(touched);
    touched.clear();
}

void tst_SysfsAnswers::answers_data()
{
    QTest::addColumn<int>("row");
    for (int i = 0; i < table.rows.size(); ++i)
        QTest::newRow(qPrintable(table.rows.at(i).name)) << i;
}

int tst_SysfsAnswers::perform(const Step &step)
{
    if (step.kind == Step::Drive)
        return rig->drive(step.line, step.level) ? 0 : -1;
    // One write() of the whole text, as a program's flush does.
    const int fd = ::open(QFile::encodeName(rig->file(step.file)).constData(), O_WRONLY);
    if (fd < 0)
        return errno;
    const ssize_t written = ::write(fd, step.text.constData(), size_t(step.text.size()));
    const int error = written < 0 ? errno : 0;
    ::close(fd);
    return error;
}

QString tst_SysfsAnswers::describe(const Step &step) const
{
    if (step.kind == Step::Drive)
        return QStringLiteral("drive %1 %2").arg(step.line).arg(int(step.level));
    return step.file + QLatin1Char(' ') + printable(step.text);
}

void tst_SysfsAnswers::answers()
{
    QFETCH(int, row);
    const Row &r = table.rows.at(row);
    if (!r.leftOut.isEmpty())
        QSKIP(qPrintable(r.leftOut));
    if (!r.note.isEmpty())
        qInfo("%s", qPrintable(r.note));
    touched = r.lines;

    for (const Step &step : r.before) {
        const int error = perform(step);
        QVERIFY2(error == 0, qPrintable(QStringLiteral("preparing, %1: %2 %3")
                                            .arg(describe(step), errnoName(error), rig->error())));
    }

    std::vector<std::unique_ptr<Observer>> observers;
    for (const Check &check : r.after) {
        if (check.kind != Check::Inotify && check.kind != Check::Poll)
            continue;
        auto observer = std::make_unique<Observer>();
        observer->check = &check;
        const QByteArray path = QFile::encodeName(rig->file(check.file));
        if (check.kind == Check::Inotify) {
            observer->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            QVERIFY(observer->fd >= 0);
            QVERIFY2(inotify_add_watch(observer->fd, path.constData(),
                                       IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) >= 0,
                     qPrintable(QStringLiteral("cannot watch %1: %2").arg(check.file, QString::fromLocal8Bit(std::strerror(errno)))));
        } else {
            // Read once, as a program does before it waits: only a change
            // after this read wakes poll().
            observer->fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY2(observer->fd >= 0, qPrintable(QStringLiteral("cannot open %1").arg(check.file)));
            char buffer[64];
            QVERIFY(::read(observer->fd, buffer, sizeof buffer) >= 0);
        }
        observers.push_back(std::move(observer));
    }

    for (int i = 0; i < r.done.size(); ++i) {
        const int error = perform(r.done.at(i));
        if (i + 1 < r.done.size()) {
            QVERIFY2(error == 0, qPrintable(QStringLiteral("%1: %2 %3").arg(describe(r.done.at(i)), errnoName(error), rig->error())));
        } else {
            QVERIFY2(error >= 0, qPrintable(rig->error()));
            QVERIFY2(error == r.answer, qPrintable(QStringLiteral("%1 answered %2, the table says %3")
                                                       .arg(describe(r.done.at(i)), errnoName(error), errnoName(r.answer))));
        }
    }

    for (const auto &observer : observers) {
        const Check &check = *observer->check;
        if (check.kind == Check::Inotify) {
            // Until the events expected are all there, then a while longer
            // for any that must not come.
            (void)QTest::qWaitFor([&] {
                observer->collect();
                return !check.words.isEmpty() && observer->events() == check.words;
            }, quietMs);
            QTest::qWait(check.words.isEmpty() ? 0 : quietMs / 5);
            observer->collect();
            QVERIFY2(observer->events() == check.words,
                     qPrintable(QStringLiteral("a watch on %1 saw \"%2\", on the kernel \"%3\"")
                                    .arg(check.file, observer->events().join(QLatin1Char(' ')), check.words.join(QLatin1Char(' ')))));
        } else {
            pollfd one {observer->fd, POLLPRI, 0};
            const int ready = ::poll(&one, 1, quietMs);
            QVERIFY(ready >= 0);
            QStringList events;
            if (one.revents & POLLPRI)
                events << QStringLiteral("PRI");
            if (one.revents & POLLERR)
                events << QStringLiteral("ERR");
            QVERIFY2(events == check.words,
                     qPrintable(QStringLiteral("poll() on %1 returned \"%2\", on the kernel \"%3\"")
                                    .arg(check.file, events.join(QLatin1Char(' ')), check.words.join(QLatin1Char(' ')))));
        }
    }

    for (const Check &check : r.after) {
        int error = 0;
        switch (check.kind) {
        case Check::Content: {
            const QByteArray content = readAll(rig->file(check.file), &error);
            QVERIFY2(error == 0, qPrintable(QStringLiteral("%1 cannot be read: %2").arg(check.file, errnoName(error))));
            QVERIFY2(content == check.text, qPrintable(QStringLiteral("%1 reads %2, on the kernel %3")
                                                           .arg(check.file, printable(content), printable(check.text))));
            break;
        }
        case Check::Gone:
            (void)readAll(rig->file(check.file), &error);
            QVERIFY2(error == ENOENT, qPrintable(QStringLiteral("%1 is there (%2); on the kernel it does not exist")
                                                     .arg(check.file, errnoName(error))));
            break;
        case Check::Has: {
            const QStringList entries = QDir(rig->file(check.file)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
            for (const QString &wanted : check.words)
                QVERIFY2(entries.contains(wanted), qPrintable(QStringLiteral("%1 has no %2 (it has %3)")
                                                                  .arg(check.file, wanted, entries.join(QLatin1Char(' ')))));
            break;
        }
        case Check::Inotify:
        case Check::Poll:
            break;
        }
    }
}

QTEST_GUILESS_MAIN(tst_SysfsAnswers)
#include "tst_sysfsanswers.moc"
