#include "browserdriver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

BrowserDriver::~BrowserDriver()
{
    stop();
}

QString BrowserDriver::modules(QString *why)
{
    const QString dir = QStringLiteral(BUILD_DIR "/tests/browser");
    if (QFileInfo::exists(dir + QStringLiteral("/node_modules/puppeteer-core/package.json")))
        return dir;
    *why = QStringLiteral("puppeteer-core is not installed in %1: run set-up (script/test, or "
                          "tests/browser/setup.sh %2)").arg(dir, QStringLiteral(BUILD_DIR));
    return QString();
}

bool BrowserDriver::start()
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        notHere = true;
        reason = QStringLiteral("no node on PATH (Debian package nodejs)");
        return false;
    }
    const QString dir = modules(&reason);
    if (dir.isEmpty())
        return false;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Chromium's own messages are of no use to the checks.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(node, {QStringLiteral(SOURCE_DIR "/tests/browser/driver.mjs"), dir});
    if (!process.waitForStarted()) {
        reason = process.errorString();
        return false;
    }
    const QByteArray first = answer(60000);
    if (first == "ready")
        return true;
    if (first.startsWith("unavailable ")) {
        notHere = true;
        reason = QString::fromLocal8Bit(first.mid(12));
    } else {
        reason = QString::fromLocal8Bit(first);
    }
    stop();
    return false;
}

QByteArray BrowserDriver::answer(int timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (!process.canReadLine()) {
        if (process.state() != QProcess::Running && !process.waitForReadyRead(0))
            return QByteArrayLiteral("error the browser ended");
        if (deadline.hasExpired())
            return QByteArrayLiteral("error no answer in time");
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return process.readLine().trimmed();
}

QByteArray BrowserDriver::send(const QByteArray &command, int timeout)
{
    if (process.state() != QProcess::Running)
        return QByteArrayLiteral("error the browser is not running");
    process.write(command + '\n');
    return answer(timeout);
}

// On standard input, as a person types it: never on a command line.
QByteArray BrowserDriver::login(const QByteArray &password)
{
    if (process.state() != QProcess::Running)
        return QByteArrayLiteral("error the browser is not running");
    process.write("login\n" + password + '\n');
    return answer(30000);
}

void BrowserDriver::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.write("quit\n");
    process.closeWriteChannel();
    // One that hangs on a command never reads "quit": SIGTERM makes it
    // close the browser and remove its profile.
    if (!process.waitForFinished(15000)) {
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
}
