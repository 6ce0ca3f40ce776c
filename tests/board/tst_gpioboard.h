// The emulated board's suite, in three files: tst_gpioboard.cpp has its
// files as a program on the board sees them, tst_gpioboard_runs.cpp how the
// board is started, run and stopped, tst_gpioboard_journal.cpp its journal
// on a full disk.
#ifndef TST_GPIOBOARD_H
#define TST_GPIOBOARD_H

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QScopedPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "boardhandle.h"

// Declares the fixture that the board's tests share. Before each test init() mounts a fresh board
// below a temporary directory, and cleanup() stops whatever board is then in use and checks that
// its mount is gone. A test that needs other options calls stopBoard() and then startBoard(),
// which repoints testbed and mount, so that gpio() leads into the new board. Waits are in
// milliseconds.
const int startTimeout = 10000;

QString boardBinary();

class tst_GpioBoard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void exportLifecycle();
    void watchEndsWithUnexport();
    void chipEntries_data();
    void chipEntries();
    void sysfsInterfaces_data();
    void sysfsInterfaces();
    void refusesBadOptions_data();
    void refusesBadOptions();
    void failedStartReported_data();
    void failedStartReported();
    void truncatingOpenKeepsValue();
    void streamsAndTools();
    void watcherSeesWrite();
    void drive_data();
    void drive();
    void driveNotifiesWatcher();
    void driveRaisesEdges_data();
    void driveRaisesEdges();
    void pollWakesOnEdge();
    void stopsOnSignal_data();
    void stopsOnSignal();
    void servesCommand_data();
    void servesCommand();
    void stopsCommandWithBoard();
    void commandDiesWithBoard();
    void refusesNonTestbed_data();
    void refusesNonTestbed();
    void journalsWrites();
    void journalCannotBeOpened();
    void journalOnFullDisk();

private:
    // The board's options apart from its testbed, journal and served command.
    static testrig::BoardOptions options(const QStringList &options, const QString &testbed,
                                           const QStringList &command = {}, const QString &journal = {});
    bool startBoard(const QStringList &options, const QString &testbed, const QStringList &command = {},
                    const QString &journal = {});
    void stopBoard();
    QByteArray output() const { return QByteArray::fromStdString(board.output()); }
    void prepare(const QStringList &writes);
    QString gpio(const QString &file) const { return mount + QLatin1Char('/') + file; }
    int runDrive(int line, const QString &level);

    QScopedPointer<QTemporaryDir> dir;
    testrig::BoardHandle board {boardBinary().toStdString()};
    QString testbed;
    QString mount;
};

#endif
