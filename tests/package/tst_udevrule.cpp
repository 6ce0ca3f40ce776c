// The udev rule that hands the GPIO files to the group gpio
// (packaging/90-gpiopanel-gpio.rules), its commands run as udev runs them
// for an event, on a sysfs tree of plain files: which files each event
// gives the group, on a kernel with the legacy numbers, with both views,
// and with the per-chip interface only. The tree's /sys and the group are
// this test's own; the machine's are never touched.

#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Rule
{
    QString kernel;    // KERNEL=="..." glob; empty: any
    QString program;   // PROGRAM="..."
};

QVector<Rule> readRules(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    QVector<Rule> rules;
    const QRegularExpression key(QStringLiteral("(\\w+)(==|=|\\+=)\"([^\"]*)\""));
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        Rule rule;
        bool gpioAdd = true;
        for (auto match = key.globalMatch(line); match.hasNext();) {
            const QRegularExpressionMatch pair = match.next();
            const QString name = pair.captured(1);
            if (name == QLatin1String("SUBSYSTEM"))
                gpioAdd = gpioAdd && pair.captured(3) == QLatin1String("gpio");
            else if (name == QLatin1String("ACTION"))
                gpioAdd = gpioAdd && pair.captured(3) == QLatin1String("add");
            else if (name == QLatin1String("KERNEL"))
                rule.kernel = pair.captured(3);
            else if (name == QLatin1String("PROGRAM") || name == QLatin1String("RUN"))
                rule.program = pair.captured(3);
        }
        if (gpioAdd && !rule.program.isEmpty())
            rules << rule;
    }
    return rules;
}

// A group files can be given to here: as root, one no file has yet.
QString testGroup()
{
    if (geteuid() == 0) {
        if (const group *entry = getgrnam("nogroup"))
            return QString::fromLocal8Bit(entry->gr_name);
    }
    const group *own = getgrgid(getegid());
    return own ? QString::fromLocal8Bit(own->gr_name) : QString();
}

// The words of a PROGRAM, as udev splits it: at spaces, with an argument
// in single quotes kept whole.
QStringList udevWords(const QString &command)
{
    QStringList words;
    for (int at = 0; at < command.size();) {
        if (command.at(at) == QLatin1Char(' ')) {
            ++at;
        } else if (command.at(at) == QLatin1Char('\'')) {
            int end = command.indexOf(QLatin1Char('\''), at + 1);
            if (end < 0)
                end = command.size();
            words << command.mid(at + 1, end - at - 1);
            at = end + 1;
        } else {
            int end = command.indexOf(QLatin1Char(' '), at);
            if (end < 0)
                end = command.size();
            words << command.mid(at, end - at);
            at = end;
        }
    }
    return words;
}

} // namespace

class tst_UdevRule : public QObject
{
    Q_OBJECT

private slots:
    void event_data();
    void event();

private:
    // A file of the tree, at mode 0644 (0444 for read-only ones).
    void make(const QString &root, const QString &relative, bool readOnly = false);
};

void tst_UdevRule::make(const QString &root, const QString &relative, bool readOnly)
{
    const QString path = root + QLatin1Char('/') + relative;
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(::chmod(QFile::encodeName(path).constData(), readOnly ? 0444 : 0644) == 0);
}

void tst_UdevRule::event_data()
{
    QTest::addColumn<QString>("view");          // legacy, both, chip
    QTest::addColumn<QString>("kernel");        // the event's device name
    QTest::addColumn<QString>("device");        // its path under /sys
    QTest::addColumn<QStringList>("handed");    // the files the group may write after it
    QTest::addColumn<QStringList>("kept");      // files that stay the owner's to write

    const QStringList lineFiles {"direction", "value", "edge", "active_low"};
    const QStringList kernelFiles {"uevent", "power/control", "power/autosuspend_delay_ms"};
    auto in = [](const QString &directory, const QStringList &files) {
        QStringList paths;
        for (const QString &file : files)
            paths << directory + QLatin1Char('/') + file;
        return paths;
    };
    // Where 7.3 puts them, for gpio-sim's chip at 512.
    const QString chip = QStringLiteral("devices/platform/gpio-sim.0/gpiochip0/gpio/gpiochip512");
    const QString legacyLine = QStringLiteral("devices/platform/gpio-sim.0/gpiochip0/gpio/gpio519");
    const QString chipEntry = QStringLiteral("devices/platform/gpio-sim.0/gpio/chip0");
    const QString perChipLine = chipEntry + QStringLiteral("/gpio7");

    QTest::newRow("legacy: a chip") << "legacy" << "gpiochip512" << chip
        << QStringList {"class/gpio/export", "class/gpio/unexport"} << in(chip, kernelFiles + QStringList {"base"});
    QTest::newRow("legacy: a line") << "legacy" << "gpio519" << legacyLine
        << in(legacyLine, lineFiles) << in(legacyLine, kernelFiles);
    // The chip's own entry, and the line exported through it: the legacy
    // line's event hands over both views' files.
    QTest::newRow("both: the chip's entry") << "both" << "chip0" << chipEntry
        << in(chipEntry, {"export", "unexport"}) << in(chipEntry, kernelFiles);
    QTest::newRow("both: a line, in both views") << "both" << "gpio519" << legacyLine
        << in(legacyLine, lineFiles) + in(perChipLine, {"direction", "value", "active_low"})
        << in(legacyLine, kernelFiles);
    QTest::newRow("chip only: the chip's entry") << "chip" << "chip0" << chipEntry
        << in(chipEntry, {"export", "unexport"}) << in(chipEntry, kernelFiles);
}

void tst_UdevRule::event()
{
    QFETCH(QString, view);
    QFETCH(QString, kernel);
    QFETCH(QString, device);
    QFETCH(QStringList, handed);
    QFETCH(QStringList, kept);

    QString error;
    const QVector<Rule> rules = readRules(QStringLiteral(RULES_FILE), &error);
    QVERIFY2(!rules.isEmpty(), qPrintable(QStringLiteral("no gpio add rule in %1 %2").arg(RULES_FILE, error)));
    const QString groupName = testGroup();
    QVERIFY(!groupName.isEmpty());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString sys = dir.path() + QStringLiteral("/sys");
    const QString chip = QStringLiteral("devices/platform/gpio-sim.0/gpiochip0/gpio/gpiochip512");
    const QStringList kernelFiles {"uevent", "power/control", "power/autosuspend_delay_ms"};
    // The chip, in every view.
    for (const QString &file : kernelFiles)
        make(sys, chip + QLatin1Char('/') + file);
    for (const char *file : {"base", "label", "ngpio"})
        make(sys, chip + QLatin1Char('/') + QLatin1String(file), true);
    QVERIFY(QDir().mkpath(sys + QStringLiteral("/class/gpio")));
    if (view != QLatin1String("chip")) {
        make(sys, QStringLiteral("class/gpio/export"));
        make(sys, QStringLiteral("class/gpio/unexport"));
        QVERIFY(QFile::link(sys + QLatin1Char('/') + chip, sys + QStringLiteral("/class/gpio/gpiochip512")));
        // Line 519 (offset 7) is exported.
        const QString line = QStringLiteral("devices/platform/gpio-sim.0/gpiochip0/gpio/gpio519");
        for (const QString &file : kernelFiles + QStringList {"direction", "value", "edge", "active_low"})
            make(sys, line + QLatin1Char('/') + file);
        QVERIFY(QFile::link(sys + QLatin1Char('/') + line, sys + QStringLiteral("/class/gpio/gpio519")));
    }
    if (view != QLatin1String("legacy")) {
        const QString entry = QStringLiteral("devices/platform/gpio-sim.0/gpio/chip0");
        for (const QString &file : kernelFiles + QStringList {"export", "unexport"})
            make(sys, entry + QLatin1Char('/') + file);
        for (const char *file : {"base", "label", "ngpio"})
            make(sys, entry + QLatin1Char('/') + QLatin1String(file), true);
        for (const char *file : {"direction", "value", "active_low"})
            make(sys, entry + QStringLiteral("/gpio7/") + QLatin1String(file));
        QVERIFY(QFile::link(sys + QLatin1Char('/') + entry, sys + QStringLiteral("/class/gpio/chip0")));
    }

    // As udev runs them: %p is the device's path, $$ a dollar sign.
    int ran = 0;
    for (const Rule &rule : rules) {
        if (!rule.kernel.isEmpty()
            && !QRegularExpression(QRegularExpression::wildcardToRegularExpression(rule.kernel)).match(kernel).hasMatch())
            continue;
        QString command = rule.program;
        command.replace(QStringLiteral("%p"), QLatin1Char('/') + device).replace(QStringLiteral("$$"), QStringLiteral("$"));
        command.replace(QStringLiteral("/sys"), sys).replace(QStringLiteral("chgrp gpio"), QStringLiteral("chgrp ") + groupName)
            .replace(QStringLiteral("chgrp -R gpio"), QStringLiteral("chgrp -R ") + groupName);
        QStringList words = udevWords(command);
        QVERIFY(!words.isEmpty());
        QProcess program;
        program.start(words.takeFirst(), words);
        QVERIFY(program.waitForFinished(10000));
        QVERIFY2(program.exitCode() == 0, program.readAllStandardError().constData());
        ++ran;
    }
    QVERIFY(ran > 0);

    const group *entry = getgrnam(QFile::encodeName(groupName).constData());
    QVERIFY(entry);
    for (const QString &file : handed) {
        struct stat status;
        const QByteArray path = QFile::encodeName(sys + QLatin1Char('/') + file);
        QVERIFY2(::stat(path.constData(), &status) == 0, path.constData());
        QVERIFY2(status.st_gid == entry->gr_gid && (status.st_mode & S_IWGRP), path.constData());
    }
    for (const QString &file : kept) {
        struct stat status;
        const QByteArray path = QFile::encodeName(sys + QLatin1Char('/') + file);
        QVERIFY2(::stat(path.constData(), &status) == 0, path.constData());
        QVERIFY2(!(status.st_mode & (S_IWGRP | S_IWOTH)), path.constData());
    }
}

QTEST_GUILESS_MAIN(tst_UdevRule)
#include "tst_udevrule.moc"
