// The main window's suite, in two files: tst_mainwindow.cpp has the form
// (what a user sees of the window, and its texts), tst_mainwindow_binder.cpp
// the binder that exports and sets up the lines one step at a time.
#ifndef TST_MAINWINDOW_H
#define TST_MAINWINDOW_H

#include "gpioinput.h"
#include "mainwindow.h"

#include <QList>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QTimer>

inline QList<GpioInput *> lamps(const MainWindow &window)
{
    QList<GpioInput *> result;
    for (int k = 1; k <= 16; ++k)
        result << window.findChild<GpioInput *>(QString("input_%1").arg(k));
    return result;
}

inline QList<QPushButton *> buttons(const MainWindow &window)
{
    QList<QPushButton *> result;
    for (int k = 1; k <= 8; ++k)
        result << window.findChild<QPushButton *>(QString("pushButton_%1").arg(k));
    return result;
}

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void rowsKeepTheirSizes_data();
    void rowsKeepTheirSizes();
    void textsAreTranslated();
    void binder();
    void binderOnChosenLines();
    void binderStartsAtFirstExpose_data();
    void binderStartsAtFirstExpose();

private:
    // The binder's step count is one for the whole process: tests of the form
    // keep the binder from ever running, so that binder() starts from step 0.
    static void holdBinder(MainWindow &window) { window.timer.stop(); }
    static QTimer &binderTimer(MainWindow &window) { return window.timer; }
    static void runBinderStep(MainWindow &window) { window.init(); }
};

#endif
