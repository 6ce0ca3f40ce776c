#include "tst_mainwindow.h"

#include "sysfsfixture.h"

#include "gpiooutput.h"
#include "togglebp.h"

#include <QFrame>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QTranslator>

namespace {

// Marks every text it is asked for, so a test sees what went through the
// translation lookup, and in which context.
class MarkingTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *source, const char *disambiguation,
                      int n) const override
    {
        if (qstrcmp(context, "MainWindow") || disambiguation || n != -1)
            return QString();
        return QString("<%1>").arg(QString::fromUtf8(source));
    }
    bool isEmpty() const override { return false; }
};

// Where a widget shows in the window, so that rows and order can be compared.
QRect placeIn(const QWidget &window, const QWidget *widget)
{
    return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
}

// A row as a user reads it: every widget shown, in one raised panel, at one
// height, left to right in the order given, none overlapping the next.
template<typename Widget>
void checkRow(const QWidget &window, const QList<Widget *> &row)
{
    const QWidget *panel = row.first()->parentWidget();
    const auto *frame = qobject_cast<const QFrame *>(panel);
    QVERIFY(frame);
    QCOMPARE(frame->frameShape(), QFrame::StyledPanel);
    QCOMPARE(frame->frameShadow(), QFrame::Raised);
    for (int k = 0; k < row.size(); ++k) {
        const QWidget *widget = row.at(k);
        QVERIFY2(widget->isVisible(), qPrintable(widget->objectName()));
        QCOMPARE(widget->parentWidget(), panel);
        QVERIFY(placeIn(window, panel).contains(placeIn(window, widget)));
        QCOMPARE(placeIn(window, widget).center().y(), placeIn(window, row.first()).center().y());
        if (k > 0)
            QVERIFY2(placeIn(window, widget).left() > placeIn(window, row.at(k - 1)).right(),
                     qPrintable(widget->objectName()));
    }
}

} // namespace


// What the form must give a user: a window titled MainWindow with no bars,
// the sixteen lamps input_1 to input_16 left to right in a panel at the
// top, and under it the four momentary buttons then the four toggles, all
// unbound; nothing else that looks like a lamp or a button.
void tst_MainWindow::form()
{
    SysfsFixture sysfs;
    MainWindow window;
    holdBinder(window);

    QCOMPARE(window.objectName(), QString("MainWindow"));
    QCOMPARE(window.windowTitle(), QString("MainWindow"));
    QCOMPARE(window.size(), QSize(700, 413));
    QVERIFY(!window.menuWidget());
    QVERIFY(!window.findChild<QStatusBar *>());
    QVERIFY(!window.findChild<QToolBar *>());
    // Lamps are push buttons too: 16 + 8, so an extra or lost one shows.
    QCOMPARE(window.findChildren<GpioInput *>().size(), 16);
    QCOMPARE(window.findChildren<QPushButton *>().size(), 24);

    const QList<GpioInput *> top = lamps(window);
    for (int k = 0; k < 16; ++k) {
        GpioInput *lamp = top.at(k);
        QVERIFY2(lamp, qPrintable(QString("input_%1 is not a lamp").arg(k + 1)));
        QCOMPARE(lamp->text(), QString("input 0"));
        QVERIFY(lamp->isEnabled());
        QCOMPARE(lamp->styleSheet(), QString());
    }
    const QList<QPushButton *> bottom = buttons(window);
    for (int k = 0; k < 8; ++k) {
        QPushButton *button = bottom.at(k);
        const QString name = QString("pushButton_%1").arg(k + 1);
        QVERIFY2(button, qPrintable(name));
        // Momentary first, then latching: the one is not the other.
        QVERIFY2(bool(qobject_cast<GpioOutput *>(button)) == (k < 4), qPrintable(name));
        QVERIFY2(bool(qobject_cast<ToggleBp *>(button)) == (k >= 4), qPrintable(name));
        QCOMPARE(button->text(), QString("PushButton"));
        QVERIFY(button->isEnabled());
        QCOMPARE(button->styleSheet(), QString());
    }

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    checkRow(window, top);
    checkRow(window, bottom);
    QVERIFY(top.first()->parentWidget() != bottom.first()->parentWidget());

    // The lamps' panel over the buttons', both at the top whatever the
    // window's height; a button keeps its own height, a lamp its 30 pixels.
    const QWidget *topPanel = top.first()->parentWidget();
    const QWidget *bottomPanel = bottom.first()->parentWidget();
    for (int height : { 413, 900 }) {
        window.resize(700, height);
        QTRY_COMPARE(window.size(), QSize(700, height));
        QCoreApplication::processEvents();
        const QRect upper = placeIn(window, topPanel);
        const QRect lower = placeIn(window, bottomPanel);
        QVERIFY2(upper.top() - window.centralWidget()->y() < 20, qPrintable(QString::number(upper.top())));
        QVERIFY2(lower.top() > upper.bottom() && lower.top() - upper.bottom() < 20,
                 qPrintable(QString("%1 %2").arg(upper.bottom()).arg(lower.top())));
        QVERIFY2(lower.bottom() < height / 2 + 100, qPrintable(QString::number(lower.bottom())));
        for (GpioInput *lamp : top)
            QCOMPARE(lamp->size(), QSize(30, 30));
        for (QPushButton *button : bottom) {
            QCOMPARE(button->height(), button->sizeHint().height());
            QCOMPARE(button->minimumWidth(), 40);
            QCOMPARE(button->maximumWidth(), 40);
        }
    }
}

void tst_MainWindow::rowsKeepTheirSizes_data()
{
    QTest::addColumn<int>("width");

    QTest::newRow("as opened") << 700;
    QTest::newRow("narrow") << 300;
    QTest::newRow("wide") << 1600;
}

void tst_MainWindow::rowsKeepTheirSizes()
{
    QFETCH(int, width);

    SysfsFixture sysfs;
    MainWindow window;
    holdBinder(window);
    window.resize(width, 413);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QList<GpioInput *> all = lamps(window);
    for (GpioInput *lamp : all)
        QCOMPARE(lamp->size(), QSize(30, 30));
    const QList<QPushButton *> outputs = buttons(window);
    for (QPushButton *button : outputs)
        QCOMPARE(button->width(), 40);
    if (width < 700)
        return;

    // Centred: the gaps left of the first lamp and right of the last match.
    const QWidget *frame = all.first()->parentWidget();
    const int left = all.first()->geometry().left();
    const int right = frame->width() - all.last()->geometry().right();
    QVERIFY2(qAbs(left - right) <= 2, qPrintable(QString("%1 vs %2").arg(left).arg(right)));

    // The spacers take the extra width, the gap between the groups included.
    const QWidget *frame2 = outputs.first()->parentWidget();
    const int outerLeft = outputs.at(0)->geometry().left();
    const int gap = outputs.at(4)->geometry().left() - outputs.at(3)->geometry().right();
    const int outerRight = frame2->width() - outputs.at(7)->geometry().right();
    QVERIFY2(qAbs(outerLeft - outerRight) <= 2 && qAbs(gap - outerLeft) <= 12,
             qPrintable(QString("%1 %2 %3").arg(outerLeft).arg(gap).arg(outerRight)));
}

void tst_MainWindow::textsAreTranslated()
{
    SysfsFixture sysfs;
    MarkingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    MainWindow window;
    holdBinder(window);
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(window.windowTitle(), QString("<MainWindow>"));
    for (GpioInput *lamp : lamps(window))
        QCOMPARE(lamp->text(), QString("<input 0>"));
    for (QPushButton *button : buttons(window))
        QCOMPARE(button->text(), QString("<PushButton>"));
}

GPIO_TEST_MAIN(tst_MainWindow)
