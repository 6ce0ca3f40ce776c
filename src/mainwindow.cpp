#include "mainwindow.h"

#include "gpioinput.h"
#include "ui_mainwindow.h"

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui_MainWindow)
{
    timer.setSingleShot(true);
    timer.setInterval(20);
    ui->setupUi(this);
    connect(&timer, SIGNAL(timeout()), this, SLOT(init()));
    timer.start();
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

    GpioInput *const inputs[] = {
        ui->input_1, ui->input_2, ui->input_3, ui->input_4,
        ui->input_5, ui->input_6, ui->input_7, ui->input_8,
        ui->input_9, ui->input_10, ui->input_11, ui->input_12,
        ui->input_13, ui->input_14, ui->input_15, ui->input_16,
    };
    const int inputCount = int(sizeof inputs / sizeof inputs[0]);

    if (etape >= 0 && etape < inputCount)
        inputs[etape]->setGpio(etape + 1);

    ++etape;
    if (etape <= 23)
        timer.start();
}
