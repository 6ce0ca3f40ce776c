// The system's chromium, headless, through tests/browser/driver.mjs
// (puppeteer-core, installed by tests/browser/setup.sh): one command a
// line, one answer a line.
#ifndef BROWSERDRIVER_H
#define BROWSERDRIVER_H

#include "panelrig.h"

#include <QByteArray>
#include <QString>

class BrowserDriver
{
public:
    BrowserDriver() = default;
    ~BrowserDriver();
    BrowserDriver(const BrowserDriver &) = delete;
    BrowserDriver &operator=(const BrowserDriver &) = delete;

    // Where set-up put puppeteer-core, or an empty string with the reason
    // in `why` when it has not.
    static QString modules(QString *why);
    // Starts the browser; false with the reason in error(), and
    // unavailable() when chromium or node cannot run here at all.
    bool start();
    bool unavailable() const { return notHere; }
    QString error() const { return reason; }
    // Sends one command (and for "login" the password on a line of its
    // own) and returns the answer, or "error ..." when none came.
    QByteArray send(const QByteArray &command, int timeout = 30000);
    QByteArray login(const QByteArray &password);
    void stop();

private:
    QByteArray answer(int timeout);

    testrig::Process process;
    QString reason;
    bool notHere = false;
};

#endif // BROWSERDRIVER_H
