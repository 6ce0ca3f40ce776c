// script/run as a person runs it, on the build as it is (--no-build), in
// three files: tst_scriptrun.cpp has the consent it asks for before it drives
// a board's lines, what it says of lines it cannot use, the water-tank
// example started once the panel is bound, the programs stopped when the
// emulated board dies and --record passed on; tst_scriptrun_vnc.cpp the live view over VNC, with a
// real VNC client and the run's password; tst_scriptrun_messages.cpp what
// it says of a panel that ends at once, its hint, and the window closed
// through the virtual display's window manager; tst_scriptrun_display.cpp
// the virtual display's cookie.
//
// A "board" here is never this machine's /sys/class/gpio: script/run takes
// GPIOPANEL_RUN_SYSROOT/sys/class/gpio as the board's lines, and runs the
// panel with that root as its /sys.
#ifndef TST_SCRIPTRUN_H
#define TST_SCRIPTRUN_H

#include "boardhandle.h"
#include "panelrig.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QScopedPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

QByteArray readAll(const QString &path);
// The writes the board journalled, in order.
QList<gpioboard::JournalEntry> journalAt(const QString &path);
// Index of the first write of `text` to `file` at or after `from` (the last
// one with `last`), or -1.
int indexOf(const QList<gpioboard::JournalEntry> &entries, const char *file, const char *text, int from = 0,
            bool last = false);
int freePort();

class tst_ScriptRun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refusesBoardWithoutConsent_data();
    void refusesBoardWithoutConsent();
    void consentNamesLines_data();
    void consentNamesLines();
    void refusesUnwritableBoard_data();
    void refusesUnwritableBoard();
    void runsEmulatedOnPurpose();
    void drivesBoardWithYes();
    void stopsProgramsWhenBoardDies_data();
    void stopsProgramsWhenBoardDies();
    void servesLiveViewOverVnc();
    void namesWhatHoldsTheVncPort();
    void passesRecordThrough();
    void endsAtOnceWithPanelStatus_data();
    void endsAtOnceWithPanelStatus();
    void hintNamesFirstLamp();
    void closingWindowStopsEverything();
    void keepsOtherUsersOffTheDisplay_data();
    void keepsOtherUsersOffTheDisplay();
    void runsPiProfile_data();
    void runsPiProfile();

private:
    // script/run with the given options; its output (both channels) in
    // output(). The environment has no display unless `display` is given
    // (its DISPLAY and XAUTHORITY).
    void start(const QStringList &options, const QProcessEnvironment &display = QProcessEnvironment(),
               const QString &sysroot = QString(), const QStringList &wrapper = QStringList());
    QByteArray output() const;
    // A board root whose lines are plain files, with the test chip at a
    // dynamic base (testrig::dynamicTestChip).
    bool makePlainBoard(const QString &gpio);
    bool interrupt();
    QString session() const;

    QScopedPointer<QTemporaryDir> dir;
    QScopedPointer<testrig::Process> run;
    // A board of the test's own, for script/run to find as a real one.
    testrig::BoardHandle board {GPIOBOARD_BINARY};
    bool startBoard(const QString &root, const QString &journal,
                    const QStringList &boardOptions = QStringList());
    testrig::VirtualDisplay xvfb;
    // Where the next start() runs script/run from (the test's own, if empty).
    QString workingDirectory;
    // The panel program script/run starts (the tests' build unless set).
    QString panel;
};

#endif // TST_SCRIPTRUN_H
