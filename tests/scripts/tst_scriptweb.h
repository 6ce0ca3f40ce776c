// script/run --web and the installed gpiopanel-web in a real browser:
// Debian's chromium, headless, through puppeteer-core, on the emulated
// board. In two files: tst_scriptweb.cpp has script/run's view, the checks
// any served page must pass and the measured latencies;
// tst_scriptweb_board.cpp the board command from an install of this build.
#ifndef TST_SCRIPTWEB_H
#define TST_SCRIPTWEB_H

#include "browserdriver.h"
#include "panelpicture.h"

#include <QObject>
#include <QScopedPointer>
#include <QTemporaryDir>

class tst_ScriptWeb : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void servesPanelInBrowser_data();
    void servesPanelInBrowser();
    void namesWhatHoldsTheWebPort();
    void measuresLatencies();
    void servesBoardCommand_data();
    void servesBoardCommand();
    void servesGivenPage();

private:
    void start(const QStringList &options);
    // The checks a page must pass on a served panel whose line files are
    // in `gpio`: refusals, the picture, button 21, lamp 5; it ends with a
    // page connected again after the first one closed.
    void drivesPanelInPage(const QByteArray &address, const QByteArray &password, const QString &gpio);
    // Every port the processes below `root` listen on: loopback only, and
    // `port` among them; `count` of them in all.
    void listensOnLoopbackOnly(int root, int port, int count);
    bool interrupt();
    QString session() const;
    QString line(int number) const { return valueFile(session() + QStringLiteral("/testbed/sys/class/gpio"), number); }
    static QString valueFile(const QString &gpio, int number)
    {
        return gpio + QStringLiteral("/gpio%1/value").arg(number);
    }
    // The page's picture, read as the panel.
    PanelPicture shot();
    bool bound() const { return output().contains("run: the panel has bound its lines."); }
    // What it has written (both channels).
    QByteArray output() const { return run ? bytesOf(run->output()) : QByteArray(); }

    QScopedPointer<QTemporaryDir> dir;
    QScopedPointer<testrig::Process> run;
    QScopedPointer<BrowserDriver> browser;
};

#endif // TST_SCRIPTWEB_H
