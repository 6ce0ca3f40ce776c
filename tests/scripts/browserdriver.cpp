#include "browserdriver.h"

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
    // Commands and answers over pipes; chromium's own messages are of no
    // use to the checks.
    process.setPipes(true);
    if (!process.start(commandLine(node, {QStringLiteral(SOURCE_DIR "/tests/browser/driver.mjs"), dir}), {},
                       "/dev/null")) {
        reason = QString::fromStdString(process.error());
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
    const std::string line = process.readLine(timeout);
    if (!line.empty())
        return QByteArray::fromStdString(line).trimmed();
    // Its output ends with it.
    return process.wait(1000) ? QByteArrayLiteral("error the browser ended")
                              : QByteArrayLiteral("error no answer in time");
}

QByteArray BrowserDriver::send(const QByteArray &command, int timeout)
{
    if (!process.running() || !process.writeInput((command + '\n').toStdString()))
        return QByteArrayLiteral("error the browser is not running");
    return answer(timeout);
}

// On standard input, as a person types it: never on a command line.
QByteArray BrowserDriver::login(const QByteArray &password)
{
    if (!process.running() || !process.writeInput(("login\n" + password + '\n').toStdString()))
        return QByteArrayLiteral("error the browser is not running");
    return answer(30000);
}

void BrowserDriver::stop()
{
    if (!process.running())
        return;
    process.writeInput("quit\n");
    process.closeInput();
    // One that hangs on a command never reads "quit": SIGTERM makes it
    // close the browser and remove its profile.
    if (!process.wait(15000))
        process.end(10000);
}
