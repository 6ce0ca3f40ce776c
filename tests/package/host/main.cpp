// Fills a tank to 60 %, lets it leak empty and quits: the widgets' signals,
// slots and timers at work in a window that is not the panel's. Binds no
// line. Exits 0 once the tank is empty, 1 if it is not within five seconds.

#include <cuveeau.h>

#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

class TankHost : public QWidget
{
    Q_OBJECT

public:
    TankHost()
    {
        auto *layout = new QVBoxLayout(this);
        tank = new CuveEau(this);
        layout->addWidget(tank);
        connect(tank, &CuveEau::newNiveauEau, this, &TankHost::showLevel);
        tank->setVolumeCuve_uL(1000000);
    }

    void run()
    {
        tank->getWater(600000);
        // 200 mL every 200 ms: empty after three ticks.
        tank->setDebitFuite_ul_ms(1000);
    }

public slots:
    void showLevel(int volume_uL)
    {
        std::printf("tankhost: %d uL, bar %d %%\n", volume_uL, tank->value());
        std::fflush(stdout);
        if (volume_uL == 0)
            QApplication::exit(0);
    }

    void giveUp()
    {
        std::fprintf(stderr, "tankhost: the tank did not run empty\n");
        QApplication::exit(1);
    }

private:
    CuveEau *tank;
};

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    TankHost host;
    host.show();
    QTimer::singleShot(0, &host, &TankHost::run);
    QTimer::singleShot(5000, &host, &TankHost::giveUp);
    return application.exec();
}

#include "main.moc"
