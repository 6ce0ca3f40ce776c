#include "lineconfig.h"

#include "linemap.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

const QString chipKey = QStringLiteral("chip");
const QString linesKey = QStringLiteral("lines");

// The file's key stands where the command line names its option.
QString asKey(const Refusal &refusal)
{
    return refusal.subjectName() + QStringLiteral(": ") + refusal.reason;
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
        files.append({systemFile, false});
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

bool LineConfig::readOne(const File &file)
{
    // QSettings reads a missing or unreadable file as an empty one; a file
    // that is there must be read, or the user's choice would be lost
    // without a word.
    struct stat status;
    if (::stat(QFile::encodeName(file.path).constData(), &status) != 0) {
        const int error = errno;
        if ((error == ENOENT || error == ENOTDIR) && !file.required)
            return true;
        return fail(file.path, QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    if (S_ISDIR(status.st_mode))
        return fail(file.path, QStringLiteral("cannot be read: it is a directory"));
    QFile probe(file.path);
    if (!probe.open(QIODevice::ReadOnly))
        return fail(file.path, QStringLiteral("cannot be read: %1").arg(probe.errorString()));
    // QSettings passes over a line it cannot read ("lines 2-25", a key
    // without its "="), which would leave a mistyped choice unseen.
    // Nor does it take "#" for a comment: "# chip=x" is a key.
    for (int number = 1; !probe.atEnd(); ++number) {
        const QString line = QString::fromUtf8(probe.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('#')))
            return fail(file.path, QStringLiteral("line %1, \"%2\": comments start with \";\" in this form, "
                                                  "not \"#\"").arg(number).arg(line));
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))
            || (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) || line.contains(QLatin1Char('=')))
            continue;
        return fail(file.path, QStringLiteral("line %1, \"%2\", is not of the form key=value (chip=NAME, "
                                              "lines=LIST)").arg(number).arg(line));
    }
    probe.close();

    QSettings settings(file.path, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    if (settings.status() != QSettings::NoError)
        return fail(file.path, QStringLiteral("is not in the INI form (lines of key=value: chip=NAME, lines=LIST)"));

    bool hasChip = false;
    bool hasLines = false;
    QString chip;
    QString lines;
    for (const QString &key : settings.allKeys()) {
        if (key != chipKey && key != linesKey)
            return fail(file.path, QStringLiteral("unknown key \"%1\" (the keys are chip and lines)").arg(key));
        const QVariant value = settings.value(key);
        QString text;
        // Unquoted commas make a list of the value: "2-17,530" reads as two
        // items, which are the list's own items again.
        if (value.type() == QVariant::StringList)
            text = value.toStringList().join(QLatin1Char(','));
        else if (value.type() == QVariant::String)
            text = value.toString();
        else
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
