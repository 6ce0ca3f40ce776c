#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <QVector>

class Ui_MainWindow;

// The panel's window. It binds its widgets to lines 1 to 24 (or to the
// lines it is given, in binder order) one per tick of a single-shot timer,
// because each binding blocks for the export wait of its line and the
// window must stay responsive in between.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    // Lamps input_1..input_16, then pushButton_1..8, take the lines in this
    // order; widgets past the end of a shorter list stay unbound.
    explicit MainWindow(const QVector<int> &lines, QWidget *parent = nullptr);
    // With the lines' names, where the board names them (an empty string
    // where not): each widget's tooltip and accessible name say it.
    MainWindow(const QVector<int> &lines, const QStringList &names, QWidget *parent = nullptr);
    ~MainWindow() override;

private slots:
    void init();

private:
    Ui_MainWindow *ui;
    QTimer timer;
    QVector<int> lines;
    QStringList names;

    friend class tst_MainWindow;
};

#endif // MAINWINDOW_H
