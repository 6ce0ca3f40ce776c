#include "mainwindow.h"

#include "firstexposestart.h"
#include "gpioinput.h"
#include "gpiooutput.h"
#include "linedescription.h"
#include "linemap.h"
#include "togglebp.h"
#include "ui_mainwindow.h"

MainWindow::MainWindow(QWidget *parent)
    : MainWindow(LineMap::defaultLines(), parent)
{
}

MainWindow::MainWindow(const QVector<int> &lines, QWidget *parent)
    : MainWindow(lines, QStringList(), parent)
{
}

MainWindow::MainWindow(const QVector<int> &lines, const QStringList &names, QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui_MainWindow),
      lines(lines),
      names(names)
{
    timer.setSingleShot(true);
    timer.setInterval(20);
    ui->setupUi(this);
    connect(&timer, SIGNAL(timeout()), this, SLOT(init()));
    timer.start();
    // Shown at once, as main() does, the window binds from its first expose
    // on: the first step's export wait would otherwise come before it.
    new FirstExposeStart(this, &timer);
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::init()
{
    // One count for the whole process: the panel has a single window, and
    // the lines it binds are the board's, not the window's.
    static int etape = 0;

    // Steps 0 to 15 bind the lamps, steps 16 to 23 the buttons: to lines 1
    // to 24 unless the window was given others. A step past the end of a
    // shorter list binds nothing but is counted all the same.
    GpioInput *const inputs[] = {
        ui->input_1, ui->input_2, ui->input_3, ui->input_4,
        ui->input_5, ui->input_6, ui->input_7, ui->input_8,
        ui->input_9, ui->input_10, ui->input_11, ui->input_12,
        ui->input_13, ui->input_14, ui->input_15, ui->input_16,
    };
    GpioOutput *const momentary[] = {
        ui->pushButton_1, ui->pushButton_2, ui->pushButton_3, ui->pushButton_4,
    };
    ToggleBp *const latching[] = {
        ui->pushButton_5, ui->pushButton_6, ui->pushButton_7, ui->pushButton_8,
    };

    if (etape >= 0 && etape < lines.size()) {
        const int line = lines.at(etape);
        QWidget *const widget = etape < 16 ? static_cast<QWidget *>(inputs[etape])
            : etape < 20                   ? static_cast<QWidget *>(momentary[etape - 16])
                                           : static_cast<QWidget *>(latching[etape - 20]);
        LineDescription::setName(widget, names.value(etape));
        if (etape < 16)
            inputs[etape]->setGpio(line);
        else if (etape < 20)
            momentary[etape - 16]->setGpio(line);
        else if (etape < 24)
            latching[etape - 20]->setGpio(line);
    }

    ++etape;
    if (etape <= 23)
        timer.start();
}
