// script/run's virtual display, as another local account finds it: every
// account can reach an X server's socket, and a click on the panel drives
// a line.

#include "tst_scriptrun.h"

#include <QImage>
#include <QRegularExpression>
#include <QtTest>

#include <unistd.h>

void tst_ScriptRun::keepsOtherUsersOffTheDisplay_data()
{
    QTest::addColumn<bool>("otherUser");
    QTest::addColumn<bool>("reaches");
    QTest::newRow("another user, without the run's cookie") << true << false;
    // The same click with the cookie, so that a refusal above is the
    // display's and not a click that missed.
    QTest::newRow("this user, with the run's cookie") << false << true;
}

// A click on button 21 (a latching one, where script/run's screenshot shows
// it), from a client of the display's own.
void tst_ScriptRun::keepsOtherUsersOffTheDisplay()
{
    QFETCH(bool, otherUser);
    QFETCH(bool, reaches);
    QStringList wrapper;
    if (otherUser) {
        if (geteuid() != 0)
            QSKIP("running a client as another user needs root");
        wrapper = QStringList {QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                               QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")};
    }
    start({});
    QTRY_VERIFY_WITH_TIMEOUT(output().contains("run: the panel has bound its lines."), 30000);
    const QRegularExpressionMatch shown = QRegularExpression(QStringLiteral("on a virtual one \\((:\\d+)\\)"))
                                              .match(QString::fromLocal8Bit(output()));
    QVERIFY2(shown.hasMatch(), output().constData());
    const QString journal = session() + QStringLiteral("/journal.txt");
    QCOMPARE(indexOf(journalAt(journal), "gpio21/value", "1"), -1);
    PanelPicture picture;
    QTRY_VERIFY_WITH_TIMEOUT((picture = findPanel(QImage(session() + QStringLiteral("/screen.png")))).complete(), 15000);
    const QPoint button21 = picture.buttons.at(21 - 17).bounds.center();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), shown.captured(1));
    environment.remove(QStringLiteral("XAUTHORITY"));
    if (!otherUser)
        environment.insert(QStringLiteral("XAUTHORITY"), session() + QStringLiteral("/Xauthority"));
    const QStringList command = wrapper + QStringList {QStringLiteral("xdotool"), QStringLiteral("mousemove"),
                                                       QString::number(button21.x()), QString::number(button21.y()),
                                                       QStringLiteral("click"), QStringLiteral("1")};
    testrig::Process click;
    click.setMergedErrors(true);
    QString why;
    QVERIFY2(startProcess(click, command.first(), command.mid(1), environment, &why), qPrintable(why));
    QVERIFY(click.wait(10000));
    const QByteArray said = bytesOf(click.output());
    if (reaches) {
        QVERIFY2(click.exitCode() == 0, said.constData());
        QTRY_VERIFY_WITH_TIMEOUT(indexOf(journalAt(journal), "gpio21/value", "1") >= 0, 5000);
    } else {
        QVERIFY2(click.exitCode() != 0 && said.contains("Authorization required"), said.constData());
        // Time for a click that got through to reach the line.
        QTest::qWait(1000);
        QCOMPARE(indexOf(journalAt(journal), "gpio21/value", "1"), -1);
    }
    QVERIFY(interrupt());
    QCOMPARE(run->exitCode(), 130);
}
