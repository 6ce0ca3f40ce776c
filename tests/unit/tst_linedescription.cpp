// A widget's line by its name: the lamp's and the buttons' tooltips and
// accessible names say the name, the number and the level, and follow the
// level; the text stays the number, and a line without a name adds nothing.

#include "sysfsfixture.h"

#include "gpioinput.h"
#include "gpiooutput.h"
#include "linedescription.h"
#include "togglebp.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace {

// The widget, bound to `line`, and a way to change its level once.
struct Bound
{
    std::unique_ptr<QPushButton> widget;
    std::function<void()> change;
};

Bound bind(const QString &kind, QWidget *parent, SysfsFixture *sysfs, int line, const QString &name)
{
    Bound bound;
    const QString value = QStringLiteral("gpio%1/value").arg(line);
    if (kind == "lamp") {
        auto *lamp = new GpioInput(parent);
        bound.widget.reset(lamp);
        LineDescription::setName(lamp, name);
        lamp->setGpio(line);
        bound.change = [sysfs, value] { sysfs->write(value, "1\n"); };
    } else if (kind == "momentary button") {
        auto *button = new GpioOutput(parent);
        bound.widget.reset(button);
        LineDescription::setName(button, name);
        button->setGpio(line);
        bound.change = [button] { QTest::mouseClick(button, Qt::LeftButton); };
    } else {
        auto *button = new ToggleBp(parent);
        bound.widget.reset(button);
        LineDescription::setName(button, name);
        button->setGpio(line);
        bound.change = [button] { QTest::mouseClick(button, Qt::LeftButton); };
    }
    return bound;
}

} // namespace

class tst_LineDescription : public QObject
{
    Q_OBJECT

private slots:
    void followsTheLevel_data();
    void followsTheLevel();
};

void tst_LineDescription::followsTheLevel_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    for (const QString kind : {"lamp", "momentary button", "latching button"}) {
        QTest::addRow("%s, named", qPrintable(kind)) << kind << "GPIO17" << "GPIO17, line 529, low"
                                                     << "GPIO17, line 529, high";
        QTest::addRow("%s, unnamed", qPrintable(kind)) << kind << "" << "" << "";
    }
}

void tst_LineDescription::followsTheLevel()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, before);
    QFETCH(QString, after);

    SysfsFixture sysfs;
    sysfs.addLine(529, "0\n");
    QWidget parent;
    Bound bound = bind(kind, &parent, &sysfs, 529, name);
    QPushButton *widget = bound.widget.get();

    QCOMPARE(widget->text(), QString("529"));
    QCOMPARE(widget->toolTip(), before);
    QCOMPARE(widget->accessibleName(), before);
    bound.change();
    QTRY_COMPARE(widget->toolTip(), after);
    QCOMPARE(widget->accessibleName(), after);
    QCOMPARE(widget->text(), QString("529"));
}

GPIO_TEST_MAIN(tst_LineDescription)
#include "tst_linedescription.moc"
