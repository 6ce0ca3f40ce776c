// Linux's sysfs GPIO as a program meets it: what each write is answered
// with, what the files read afterwards, what a watcher and poll() learn.
// The cases are in sysfs-answers.table, written from the kernel's answers;
// the same rows run on the emulated board (on the host), on the real kernel
// (GPIOPANEL_BACKEND=kernel, in the kernel rig's virtual machine) and, as
// tst_modelanswers, on the kernel model under the unit tests' plain files,
// so that neither the board nor the model can drift from the kernel
// unnoticed. answertarget.h says what each target gives the runner.

#include "answertable.h"
#include "answertarget.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A watch or poll() needs this long to be sure that nothing comes.
const int quietMs = 500;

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

const struct {
    uint32_t mask;
    const char *name;
} inotifyNames[] = {
    {IN_ACCESS, "ACCESS"}, {IN_OPEN, "OPEN"}, {IN_MODIFY, "MODIFY"}, {IN_ATTRIB, "ATTRIB"},
    {IN_CLOSE_WRITE, "CLOSE_WRITE"}, {IN_CLOSE_NOWRITE, "CLOSE_NOWRITE"},
    {IN_DELETE_SELF, "DELETE_SELF"}, {IN_MOVE_SELF, "MOVE_SELF"}, {IN_IGNORED, "IGNORED"},
};

// What a plain inotify check watches; OPEN, ACCESS and the closes come
// with every write and read of the file, and only an "exactly" check
// names them.
const uint32_t plainEvents = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

QStringList inotifyEvents(uint32_t mask)
{
    QStringList names;
    for (const auto &event : inotifyNames)
        if (mask & event.mask)
            names << QString::fromLatin1(event.name);
    return names;
}

// One watch (inotify) or one armed poll() on a file, set before the row's
// steps and read after them.
// What fstat() on a descriptor opened before "done" says after it: the
// size, the links, whether the inode number is the one it had at the open,
// and whether the path now names that inode, another or nothing.
QStringList fstatFields(int fd, ino_t opened, const QString &path)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return {QStringLiteral("error=%1").arg(QString::fromLatin1(strerrorname_np(errno)))};
    struct stat now;
    const bool there = ::stat(QFile::encodeName(path).constData(), &now) == 0;
    return {QStringLiteral("size=%1").arg(st.st_size), QStringLiteral("links=%1").arg(st.st_nlink),
            QStringLiteral("inode=%1").arg(st.st_ino == opened ? "kept" : "changed"),
            QStringLiteral("path=%1").arg(!there ? "gone" : now.st_ino == st.st_ino ? "same" : "new")};
}

struct Observer
{
    const Check *check;
    int fd = -1;
    ino_t inode = 0;    // fstat: at the open
    uint32_t seen = 0;
    QStringList sequence; // each event as it came, for an "exactly" check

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
                sequence += inotifyEvents(event->mask);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }
    QStringList events() const
    {
        return check->exactly ? sequence : inotifyEvents(seen);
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

    std::unique_ptr<AnswerTarget> target;
    Table table;
    QList<int> touched;
};

// The rows speak in offsets on the chip the target gives.
void tst_SysfsAnswers::initTestCase()
{
    target = makeAnswerTarget();
    QVERIFY2(target->start(), qPrintable(target->error()));
    const QString platform = target->platform();
    // A build run on another machine (the emulated Raspberry Pi) is given
    // the table's place there.
    const QString tablePath = qEnvironmentVariableIsSet("GPIOPANEL_ANSWER_TABLE")
        ? QString::fromLocal8Bit(qgetenv("GPIOPANEL_ANSWER_TABLE")) : QStringLiteral(ANSWER_TABLE);
    QVERIFY2(table.load(tablePath, target->chip(), platform), qPrintable(table.error));
    for (Row &row : table.rows)
        if (row.leftOut.isEmpty())
            row.leftOut = target->refusal(row);
    qInfo("%s", qPrintable(target->describe()));
    // One line per reason, naming the rows.
    QMap<QString, QStringList> leftOut;
    for (const Row &row : std::as_const(table.rows))
        if (!row.leftOut.isEmpty())
            leftOut[row.leftOut] << row.name;
    for (auto why = leftOut.cbegin(); why != leftOut.cend(); ++why)
        qInfo("left out on %s, as %s: %s", qPrintable(platform), qPrintable(why.key()),
              qPrintable(why.value().join(QStringLiteral("; "))));
}

void tst_SysfsAnswers::cleanupTestCase()
{
    if (!target)
        return;
    const bool clean = target->stop();
    QVERIFY2(clean, qPrintable(target->error()));
}

void tst_SysfsAnswers::cleanup()
{
    target->resetLines(touched);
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
        return target->drive(step.line, step.level) ? 0 : -1;
    // One write() of the whole text, as a program's flush does.
    const int fd = ::open(QFile::encodeName(target->file(step.file)).constData(), O_WRONLY);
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
                                            .arg(describe(step), errnoName(error), target->error())));
    }

    // poll() first: its open and read of the file come before any watch,
    // which would otherwise see them.
    std::vector<std::unique_ptr<Observer>> observers;
    QList<const Check *> observed;
    for (const Check &check : r.after)
        if (check.kind == Check::Poll)
            observed << &check;
    for (const Check &check : r.after)
        if (check.kind == Check::Inotify)
            observed << &check;
    for (const Check *watched : observed) {
        const Check &check = *watched;
        auto observer = std::make_unique<Observer>();
        observer->check = &check;
        const QByteArray path = QFile::encodeName(target->file(check.file));
        if (check.kind == Check::Inotify) {
            observer->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            QVERIFY(observer->fd >= 0);
            QVERIFY2(inotify_add_watch(observer->fd, path.constData(),
                                       check.exactly ? uint32_t(IN_ALL_EVENTS) : plainEvents) >= 0,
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

    // A descriptor held across "done", as a program holds a line's file.
    std::vector<std::unique_ptr<Observer>> held;
    for (const Check &check : r.after) {
        if (check.kind != Check::Fstat)
            continue;
        auto observer = std::make_unique<Observer>();
        observer->check = &check;
        observer->fd = ::open(QFile::encodeName(target->file(check.file)).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY2(observer->fd >= 0, qPrintable(QStringLiteral("cannot open %1").arg(check.file)));
        struct stat st;
        QVERIFY(::fstat(observer->fd, &st) == 0);
        observer->inode = st.st_ino;
        held.push_back(std::move(observer));
    }

    for (int i = 0; i < r.done.size(); ++i) {
        const int error = perform(r.done.at(i));
        if (i + 1 < r.done.size()) {
            QVERIFY2(error == 0, qPrintable(QStringLiteral("%1: %2 %3").arg(describe(r.done.at(i)), errnoName(error), target->error())));
        } else {
            QVERIFY2(error >= 0, qPrintable(target->error()));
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

    for (const auto &observer : held) {
        const Check &check = *observer->check;
        // The fields the check names, in its order: a check may leave one
        // out where a platform's answer is not the driver's (a plain
        // directory's size is its filesystem's).
        QStringList fields;
        const QStringList all = fstatFields(observer->fd, observer->inode, target->file(check.file));
        for (const QString &word : check.words) {
            const QString name = word.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
            for (const QString &field : all) {
                if (field.startsWith(name) || field.startsWith(QLatin1String("error=")))
                    fields << field;
            }
        }
        fields.removeDuplicates();
        QVERIFY2(fields == check.words, qPrintable(QStringLiteral("fstat() of a descriptor of %1 gave \"%2\", on the kernel \"%3\"")
                                                       .arg(check.file, fields.join(QLatin1Char(' ')), check.words.join(QLatin1Char(' ')))));
    }

    for (const Check &check : r.after) {
        int error = 0;
        switch (check.kind) {
        case Check::Content: {
            const QByteArray content = readAll(target->file(check.file), &error);
            QVERIFY2(error == 0, qPrintable(QStringLiteral("%1 cannot be read: %2").arg(check.file, errnoName(error))));
            QVERIFY2(content == check.text, qPrintable(QStringLiteral("%1 reads %2, on the kernel %3")
                                                           .arg(check.file, printable(content), printable(check.text))));
            break;
        }
        case Check::Gone:
            (void)readAll(target->file(check.file), &error);
            QVERIFY2(error == ENOENT, qPrintable(QStringLiteral("%1 is there (%2); on the kernel it does not exist")
                                                     .arg(check.file, errnoName(error))));
            break;
        case Check::Unreadable:
            (void)readAll(target->file(check.file), &error);
            QVERIFY2(errnoName(error) == check.words.value(0),
                     qPrintable(QStringLiteral("reading %1 answers %2, on the kernel %3")
                                    .arg(check.file, errnoName(error), check.words.value(0))));
            break;
        case Check::Has: {
            const QStringList entries = QDir(target->file(check.file)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
            for (const QString &wanted : check.words)
                QVERIFY2(entries.contains(wanted), qPrintable(QStringLiteral("%1 has no %2 (it has %3)")
                                                                  .arg(check.file, wanted, entries.join(QLatin1Char(' ')))));
            break;
        }
        case Check::Inotify:
        case Check::Poll:
        case Check::Fstat:
            break;
        }
    }
}

#ifdef ANSWERS_ON_THE_RIG
// On the board or the kernel: skipped where the board cannot run.
#include "panelrig.h"
PANELRIG_TEST_MAIN(tst_SysfsAnswers, testrig::NeedsBoard)
#else
QTEST_GUILESS_MAIN(tst_SysfsAnswers)
#endif
#include "tst_sysfsanswers.moc"
