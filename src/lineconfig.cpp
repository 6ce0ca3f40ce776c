#include "lineconfig.h"

#include "linemap.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QScopeGuard>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString chipKey = QStringLiteral("chip");
const QString linesKey = QStringLiteral("lines");

// The file's key stands where the command line names its option.
QString asKey(const Refusal &refusal)
{
    return refusal.subjectName() + QStringLiteral(": ") + refusal.reason;
}

// What stands where a regular file was expected.
QString notRegular(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("it is a directory");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a pipe, not a regular file (write the choice into a file)");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device, not a regular file");
    return QStringLiteral("it is not a regular file");
}

// The line up to a ";" that is not inside double quotes.
QString withoutComment(const QString &line)
{
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('\\') && quoted)
            ++i;
        else if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (c == QLatin1Char(';') && !quoted)
            return line.left(i).trimmed();
    }
    return line;
}

// A value as the toolkit's INI form reads it: quotes keep commas and
// spaces, unquoted commas separate items (given back joined by ","), and a
// leading "@" marks a value of another type ("@@" stands for "@").
QString valueText(const QString &value, bool *isText)
{
    *isText = true;
    if (value.startsWith(QLatin1Char('@'))) {
        if (!value.startsWith(QLatin1String("@@"))) {
            *isText = false;
            return QString();
        }
    }
    QStringList items;
    QString item;
    bool quoted = false;
    bool wasQuoted = false;
    for (int i = value.startsWith(QLatin1String("@@")) ? 1 : 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (quoted && c == QLatin1Char('\\') && i + 1 < value.size()) {
            item += value.at(++i);
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
            wasQuoted = true;
        } else if (c == QLatin1Char(',') && !quoted) {
            items << (wasQuoted ? item : item.trimmed());
            item.clear();
            wasQuoted = false;
        } else {
            item += c;
        }
    }
    items << (wasQuoted ? item : item.trimmed());
    return items.join(QLatin1Char(','));
}

} // namespace

QString LineConfig::userFile(const QProcessEnvironment &environment)
{
    QString base = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (!QDir::isAbsolutePath(base)) {
        const QString home = environment.value(QStringLiteral("HOME"));
        if (!QDir::isAbsolutePath(home))
            return QString();
        base = home + QStringLiteral("/.config");
    }
    return QDir::cleanPath(base + QStringLiteral("/gpiopanel/gpiopanel.conf"));
}

QVector<LineConfig::File> LineConfig::usualFiles(const QString &systemFile, const QProcessEnvironment &environment)
{
    QVector<File> files;
    if (!systemFile.isEmpty())
        files.append({systemFile, false, true});
    const QString user = userFile(environment);
    if (!user.isEmpty())
        files.append({user, false});
    return files;
}

bool LineConfig::fail(const QString &file, const QString &why)
{
    m_error = file + QStringLiteral(": ") + why;
    return false;
}

bool LineConfig::read(const QVector<File> &files)
{
    for (const File &file : files) {
        if (!readOne(file))
            return false;
    }
    return true;
}

// The file's bytes, read once: what is checked is what is used. Only a
// regular file is opened. A FIFO would block the open (or hand over once
// what a second read no longer sees), and a device (/dev/zero) never ends.
bool LineConfig::readBytes(const File &file, QByteArray *text, bool *found)
{
    *found = false;
    const QByteArray name = QFile::encodeName(file.path);
    struct stat status;
    if (::stat(name.constData(), &status) != 0) {
        const int error = errno;
        if ((error == ENOENT || error == ENOTDIR) && !file.required)
            return true;
        return fail(file.path, QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    if (!S_ISREG(status.st_mode))
        return fail(file.path, QStringLiteral("cannot be read: %1").arg(notRegular(status.st_mode)));
    // Not blocked should it have become a FIFO since: the open returns at
    // once and the check below refuses it.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(file.path, QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    if (::fstat(fd, &status) != 0)
        return fail(file.path, QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (!S_ISREG(status.st_mode))
        return fail(file.path, QStringLiteral("cannot be read: %1").arg(notRegular(status.st_mode)));
    if (file.systemWide) {
        // Whoever can write it chooses the lines every user's panel drives.
        if (status.st_uid != 0 && status.st_uid != ::geteuid())
            return fail(file.path, QStringLiteral("is not taken: it belongs to user %1, not to root (chown root "
                                                  "%2)").arg(status.st_uid).arg(file.path));
        if (status.st_mode & (S_IWGRP | S_IWOTH))
            return fail(file.path, QStringLiteral("is not taken: users other than its owner can write it "
                                                  "(chmod go-w %1)").arg(file.path));
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(file.path, QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (got == 0)
            break;
        text->append(buffer, int(got));
    }
    *found = true;
    return true;
}

bool LineConfig::readOne(const File &file)
{
    QByteArray bytes;
    bool found = false;
    if (!readBytes(file, &bytes, &found))
        return false;
    if (!found)
        return true;
    // Editors on some systems start a UTF-8 file with its byte order mark.
    if (bytes.startsWith("\xef\xbb\xbf"))
        bytes.remove(0, 3);

    bool hasChip = false;
    bool hasLines = false;
    QString chip;
    QString lines;
    QHash<QString, int> seen;
    QString section;
    const QList<QByteArray> rawLines = bytes.split('\n');
    for (int index = 0; index < rawLines.size(); ++index) {
        const int number = index + 1;
        const QString line = QString::fromUtf8(rawLines.at(index)).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('#')))
            return fail(file.path, QStringLiteral("line %1, \"%2\": comments start with \";\" in this form, "
                                                  "not \"#\"").arg(number).arg(line));
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            if (section == QLatin1String("General"))
                section.clear();
            continue;
        }
        // A ";" outside quotes ends what the line says: "lines 9-11 ; was
        // lines=1-24" says no key=value at all.
        const QString content = withoutComment(line);
        const int equals = content.indexOf(QLatin1Char('='));
        const QString bareKey = equals < 0 ? QString() : content.left(equals).trimmed();
        if (bareKey.isEmpty())
            return fail(file.path, QStringLiteral("line %1, \"%2\", is not of the form key=value (chip=NAME, "
                                                  "lines=LIST)").arg(number).arg(line));
        const QString key = section.isEmpty() ? bareKey : section + QLatin1Char('/') + bareKey;
        if (key != chipKey && key != linesKey)
            return fail(file.path, QStringLiteral("unknown key \"%1\" (the keys are chip and lines)").arg(key));
        // Two values of a key leave no one choice: the first could be the
        // one meant as well as the last.
        if (seen.contains(key))
            return fail(file.path, QStringLiteral("line %1: %2 is given twice (first on line %3); give it once")
                                       .arg(number).arg(key).arg(seen.value(key)));
        seen.insert(key, number);
        bool isText = true;
        const QString text = valueText(content.mid(equals + 1).trimmed(), &isText);
        if (!isText)
            return fail(file.path, QStringLiteral("%1: the value is not text").arg(key));

        if (key == chipKey) {
            if (text.isEmpty())
                return fail(file.path, QStringLiteral("chip: the name is empty"));
            hasChip = true;
            chip = text;
        } else {
            // The list's form is checked now; the chip, which may not be
            // the one in use, only when this file's choice is applied.
            LineMap check = m_chips ? LineMap(*m_chips) : LineMap();
            if (!check.parse(text))
                return fail(file.path, asKey(check.refusal()));
            hasLines = true;
            lines = text;
        }
    }
    if (hasChip || hasLines) {
        m_file = file.path;
        m_hasChip = hasChip;
        m_chip = chip;
        m_hasLines = hasLines;
        m_lines = lines;
    }
    return true;
}

bool LineConfig::apply(LineMap *map)
{
    if ((m_hasLines && !map->parse(m_lines)) || (m_hasChip && !map->chooseChip(m_chip)) || !map->resolve())
        return fail(m_file, asKey(map->refusal()));
    return true;
}
