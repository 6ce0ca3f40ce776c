#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>
#include <QTimer>

class Ui_MainWindow;

// The panel's window. It binds its widgets to lines 1 to 24 one per tick of
// a single-shot timer, because each binding blocks for the export wait of
// its line and the window must stay responsive in between.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

private slots:
    void init();

private:
    Ui_MainWindow *ui;
    QTimer timer;

    friend class tst_MainWindow;
};

#endif // MAINWINDOW_H
