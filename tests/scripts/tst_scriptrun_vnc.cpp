#include "tst_scriptrun.h"

#include "panelpicture.h"
#include "rfbpointer.h"
#include "vncauth.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// The window over VNC, as any viewer sees it: a picture taken by
// vncsnapshot shows lamp 5 red after a write from outside, and a click sent
// over the protocol pulses button 17's line. Every local account reaches
// loopback, so only a viewer with the run's password gets in.
void tst_ScriptRun::servesLiveViewOverVnc()
{
    const int port = freePort();
    start({QStringLiteral("--vnc"), QString::number(port)});
    QTRY_VERIFY_WITH_TIMEOUT(output().contains("run: the panel has bound its lines."), 30000);
    const QRegularExpression served(QStringLiteral("served over VNC at 127\\.0\\.0\\.1:%1, password (\\S+)\n").arg(port));
    const QRegularExpressionMatch match = served.match(QString::fromLocal8Bit(output()));
    QVERIFY2(match.hasMatch(), output().constData());
    const QByteArray password = match.captured(1).toLatin1();
    // Fresh for each run, said once, kept where only this user reads it,
    // and on no command line (which ps shows every account).
    QCOMPARE(password.size(), 8);
    QCOMPARE(output().count(password), 1);
    const QString passwordFile = session() + QStringLiteral("/vnc.passwd");
    QCOMPARE(QFileInfo(passwordFile).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(QFileInfo(session()).permissions() & (QFile::ReadOther | QFile::ReadGroup | QFile::ExeOther
                                                   | QFile::ExeGroup), QFileDevice::Permissions());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        const QByteArray cmdline = readAll(QStringLiteral("/proc/%1/cmdline").arg(entry));
        QVERIFY2(!cmdline.contains(password), cmdline.constData());
    }

    RfbPointer stranger;
    QVERIFY(!stranger.connectTo(port));
    QVERIFY2(stranger.refused, qPrintable(stranger.error));
    RfbPointer guesser;
    QVERIFY(!guesser.connectTo(port, "12345678"));
    QVERIFY2(guesser.refused, qPrintable(guesser.error));
    // Served on the loopback address only.
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        QTcpSocket outside;
        outside.connectToHost(address, quint16(port));
        QVERIFY2(!outside.waitForConnected(1000), qPrintable(address.toString()));
    }

    const QString mount = session() + QStringLiteral("/testbed/sys/class/gpio");
    QFile value(mount + QStringLiteral("/gpio5/value"));
    QVERIFY(value.open(QIODevice::WriteOnly));
    QCOMPARE(value.write("1"), qint64(1));
    value.close();

    // vncsnapshot takes the password in VNC's own file form, made here from
    // the one printed: the password encrypted with VNC's fixed key.
    const QString viewerPassword = dir->filePath(QStringLiteral("viewer.passwd"));
    QFile viewerFile(viewerPassword);
    QVERIFY(viewerFile.open(QIODevice::WriteOnly));
    const QByteArray fixedKey("\x17\x52\x6b\x06\x23\x4e\x58\x07", 8);
    viewerFile.write(vncResponse(password, fixedKey));
    viewerFile.close();
    const QString picture = dir->filePath(QStringLiteral("vnc.jpg"));
    PanelPicture panel;
    auto snapshot = [&] {
        QFile::remove(picture);
        QProcess client;
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(QStringLiteral("vncsnapshot"), {QStringLiteral("-quiet"), QStringLiteral("-quality"),
                                                     QStringLiteral("100"), QStringLiteral("-passwd"), viewerPassword,
                                                     QStringLiteral("127.0.0.1::%1").arg(port), picture});
        if (!client.waitForFinished(10000) || client.exitCode() != 0)
            qWarning("vncsnapshot: %s", client.readAll().constData());
        panel = findPanel(QImage(picture));
        return panel.complete();
    };
    QTRY_VERIFY_WITH_TIMEOUT(snapshot() && panel.lamps.at(4).colour == PanelPatch::Red, 10000);
    QCOMPARE(colourName(panel.lamps.at(3).colour), "gray");
    QCOMPARE(colourName(panel.buttons.at(0).colour), "gray");

    RfbPointer pointer;
    QVERIFY2(pointer.connectTo(port, password), qPrintable(pointer.error));
    QCOMPARE(pointer.width, 800);
    // Binding wrote 0 already: only what comes after the click counts.
    const QString journal = session() + QStringLiteral("/journal.txt");
    const int before = journalAt(journal).size();
    QVERIFY2(pointer.click(panel.buttons.at(0).bounds.center()), qPrintable(pointer.error));
    QTRY_VERIFY(indexOf(journalAt(journal), "gpio17/value", "0", before) >= 0);
    const auto writes = journalAt(journal);
    const int high = indexOf(writes, "gpio17/value", "1", before);
    QVERIFY(high >= 0);
    QVERIFY(indexOf(writes, "gpio17/value", "0", high) > high);
    QCOMPARE(QByteArray::fromStdString(writes.at(high).answer), QByteArray("ok"));

    QVERIFY(interrupt());
    QCOMPARE(run->exitCode(), 130);
    QVERIFY2(output().contains("run: stopped the panel, the emulated board, the VNC server and the virtual display; "
                             "nothing is left mounted."), output().constData());
    QTcpSocket after;
    after.connectToHost(QHostAddress::LocalHost, quint16(port));
    QVERIFY(!after.waitForConnected(1000));
}

// A port another program listens on, on every address: the server cannot
// start, and the run says why rather than leaving an empty log.
void tst_ScriptRun::namesWhatHoldsTheVncPort()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::AnyIPv4, 0));
    const int port = holder.serverPort();
    start({QStringLiteral("--vnc"), QString::number(port)});
    QVERIFY(run->wait(30000));
    QCOMPARE(run->exitCode(), 1);
    QVERIFY2(output().contains(QStringLiteral("run: the VNC server did not start: port %1 is taken (another program "
                                            "listens on 0.0.0.0:%1); choose another with --vnc PORT\n")
                                 .arg(port).toLatin1()), output().constData());
    QVERIFY2(output().contains("run: stopped the VNC server and the virtual display.\n"), output().constData());
    QCOMPARE(session(), QString());
}
