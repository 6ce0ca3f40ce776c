#ifndef LINECONFIG_H
#define LINECONFIG_H

#include <QProcessEnvironment>
#include <QString>
#include <QVector>

class ChipList;
class LineMap;

// The lines chosen in configuration files, with the same two choices as
// the command line: chip=NAME and lines=LIST, in the toolkit's INI form.
// The files are read in order, and the last one that chooses anything
// makes the whole choice: "lines" is made of sysfs numbers or of offsets
// depending on "chip", so the two are never taken from different files
// (nor from a file and the command line). Every file read is checked
// whole, even one whose choice a later file replaces, so that a mistake in
// it never goes unseen.
class LineConfig
{
public:
    struct File
    {
        QString path;
        bool required; // --config's file must exist; the usual ones may not
        // The system-wide file chooses the lines of every user's panel: it
        // is taken only from root (or the user running the panel) and only
        // when no one else can write it.
        bool systemWide = false;
    };

    // The usual files: the system-wide one (none when empty), then the
    // user's, from XDG_CONFIG_HOME or else HOME.
    static QVector<File> usualFiles(const QString &systemFile, const QProcessEnvironment &environment);
    // $XDG_CONFIG_HOME/gpiopanel/gpiopanel.conf, ~/.config/... when that
    // is unset or not absolute (as the XDG base directory rules say);
    // empty when neither gives a directory.
    static QString userFile(const QProcessEnvironment &environment);

    // The chips to check the files' lines against: where they name their
    // lines, lines= may name them too. Without, the chips are read from
    // /sys/class/gpio when a file chooses lines.
    void setChips(const ChipList *chips) { m_chips = chips; }

    // Each returns false after saying why in error(): one line that names
    // the file, the key and what is wrong.
    bool read(const QVector<File> &files);
    // Puts the chosen chip and lines into map and resolves them; call
    // only when chosen().
    bool apply(LineMap *map);

    bool chosen() const { return !m_file.isEmpty(); }
    // The file that made the choice.
    QString file() const { return m_file; }
    bool hasChip() const { return m_hasChip; }
    QString chip() const { return m_chip; }
    bool hasLines() const { return m_hasLines; }
    QString lines() const { return m_lines; }
    QString error() const { return m_error; }

private:
    bool readOne(const File &file);
    bool readBytes(const File &file, QByteArray *text, bool *found);
    bool fail(const QString &file, const QString &why);

    QString m_file;
    bool m_hasChip = false;
    QString m_chip;
    bool m_hasLines = false;
    QString m_lines;
    QString m_error;
    const ChipList *m_chips = nullptr;
};

#endif // LINECONFIG_H
