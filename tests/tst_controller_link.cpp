// ControllerLink's raw-frame send without a window: every failure comes back as a status,
// the helper has ended by then, and the request address is set only by a frame handed over.
// No case here puts a frame on a wire: each stops before the send.
#include "link/controller_link.h"
#include "support/netns.h"

#include <QCoreApplication>
#include <QTest>

Q_DECLARE_METATYPE(ControllerLink::RawStatus)

class TestControllerLink : public QObject {
    Q_OBJECT
private slots:
    void rawSendFailures_data()
    {
        QTest::addColumn<QString>("helper");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("interfaceAddress");
        QTest::addColumn<bool>("needsRoot");
        QTest::addColumn<ControllerLink::RawStatus>("status");

        const QString helper = QStringLiteral(MOVREL_BINARY_DIR "/movrel-rawsend");
        QTest::newRow("no interface") << helper << QString() << "127.0.0.1" << false
                                      << ControllerLink::RawStatus::OpenFailed;
        QTest::newRow("no helper file") << QStringLiteral(MOVREL_BINARY_DIR "/no-such-helper") << "lo" << "127.0.0.1"
                                        << false << ControllerLink::RawStatus::OpenFailed;
        QTest::newRow("interface without address") << helper << "lo" << "0.0.0.0" << true
                                                   << ControllerLink::RawStatus::NoInterfaceAddress;
        QTest::newRow("interface address unreadable") << helper << "lo" << "127.0.0" << true
                                                      << ControllerLink::RawStatus::BadInterfaceAddress;
        // The loopback has no Ethernet address, so no frame can be built for it.
        QTest::newRow("interface without MAC") << helper << "lo" << "127.0.0.1" << true
                                               << ControllerLink::RawStatus::AdapterMacFailed;
    }
    void rawSendFailures()
    {
        QFETCH(QString, helper);
        QFETCH(QString, device);
        QFETCH(QString, interfaceAddress);
        QFETCH(bool, needsRoot);
        QFETCH(ControllerLink::RawStatus, status);
        if (needsRoot && !m_privateLoopback)
            QSKIP("needs root and a loopback of its own: the helper opens the interface");

        ControllerLink link;
        link.rawSendHelperPath = helper;
        const ControllerLink::RawStatus got =
            link.sendByMac(device, interfaceAddress, QStringLiteral("00112233AB01"), TestSignalBody,
                           QStringLiteral("192.51.171.1"));
        QCOMPARE(got, status);
        QCOMPARE(link.rawSenderProcessId(), qint64(0)); // ended before the caller shows anything
        QVERIFY(link.lastRequestAddress().isNull());     // nothing was asked
        QVERIFY(link.lastRequestAlternative().isNull());
    }

    // The listener's sender check without a window: before a request nobody is heard; after a
    // request to one address, only that address is. Opens the listener on port 7714.
    void senderCheckWithoutWindow()
    {
        ResponseSlotType slot;
        ControllerLink link(slot);
        QByteArray answer(526, '\x11');
        answer[0] = '#';
        answer[3] = char(0xDA);
        QVERIFY(!link.takeAnswer(answer, QHostAddress::LocalHost));
        QCOMPARE(slot.ResponseArrived, uint8_t(0));
        QVERIFY(link.open() || !m_privateLoopback);
        link.sendByIp(QStringLiteral("127.0.0.5"), TestSignalBody);
        QVERIFY(!link.takeAnswer(answer, QHostAddress(QStringLiteral("127.0.0.6"))));
        QVERIFY(link.takeAnswer(answer, QHostAddress(QStringLiteral("::ffff:127.0.0.5"))));
        QCOMPARE(slot.ResponseArrived, uint8_t(1));
        QCOMPARE(slot.ResponseText, QStringLiteral("11").repeated(512));
        QCOMPARE(ResponseSlot.ResponseArrived, uint8_t(0)); // the link fills its own slot only
    }

public:
    bool m_privateLoopback = false;
};

int main(int argc, char **argv)
{
    // As root the test gets a loopback of its own: "lo" below is that one.
    QString why;
    const bool privateLoopback = UsePrivateLoopback(&why);
    if (!privateLoopback)
        qInfo("using the machine's loopback (%s)", qPrintable(why));
    QCoreApplication app(argc, argv);
    TestControllerLink test;
    test.m_privateLoopback = privateLoopback;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_controller_link.moc"
