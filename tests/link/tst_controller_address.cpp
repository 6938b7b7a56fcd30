// A controller's address as a session takes it: which MAC spellings name a controller, the
// bytes and the addresses read from them.
#include "link/controller_address.h"

#include <QTest>

class TestControllerAddress : public QObject {
    Q_OBJECT
private slots:
    // The spellings the MAC field, --controller and fb_dvs are taken in: 12 hex digits, either
    // case, nothing around or between them.
    void spellings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("mac"); // empty: no controller's MAC
        QTest::newRow("upper case") << "00112233AB01" << "00112233AB01";
        QTest::newRow("lower case") << "00112233ab01" << "00112233AB01";
        QTest::newRow("mixed case") << "0a1B2c3D4e5F" << "0A1B2C3D4E5F";
        QTest::newRow("all F") << "FFFFFFFFFFFF" << "FFFFFFFFFFFF";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("10 digits") << "0011223344" << "";
        QTest::newRow("11 digits") << "00112233AB0" << "";
        QTest::newRow("13 digits") << "00112233AB010" << "";
        QTest::newRow("14 digits") << "00112233AB01FF" << "";
        QTest::newRow("letters beyond F") << "00112233ABZZ" << "";
        QTest::newRow("colons") << "00:11:22:33:AB:01" << "";
        QTest::newRow("dashes") << "00-11-22-33-AB-01" << "";
        QTest::newRow("leading space") << " 00112233AB0" << "";
        QTest::newRow("trailing space") << "00112233AB0 " << "";
        QTest::newRow("sign") << "+0112233AB01" << "";
        QTest::newRow("0x prefix") << "0x112233AB01" << "";
        QTest::newRow("full-width digit") << QString::fromUtf8("00112233AB0\xEF\xBC\x91") << "";
        QTest::newRow("Arabic-Indic digit") << QString::fromUtf8("00112233AB0\xD9\xA1") << "";
    }
    void spellings()
    {
        QFETCH(QString, text);
        QFETCH(QString, mac);
        const std::optional<ControllerAddress> controller = ControllerAddress::fromMacText(text);
        QCOMPARE(controller.has_value(), !mac.isEmpty());
        if (!controller)
            return;
        QCOMPARE(controller->macText(), mac);
        const MacBytes &bytes = controller->mac();
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())),
                 QByteArray::fromHex(mac.toLatin1()));
    }

    // Its own address: 192 and the last three bytes of its MAC, as bytes and as an address.
    void ownAddress_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("address");
        QTest::newRow("the wire's controller") << "00112233AB01" << "192.51.171.1";
        QTest::newRow("zeros") << "000000000000" << "192.0.0.0";
        QTest::newRow("high bytes, lower case") << "ffffffffffff" << "192.255.255.255";
    }
    void ownAddress()
    {
        QFETCH(QString, mac);
        QFETCH(QString, address);
        const std::optional<ControllerAddress> controller = ControllerAddress::fromMacText(mac);
        QVERIFY(controller);
        QCOMPARE(controller->ownHostAddress(), QHostAddress(address));
        const Ipv4Bytes bytes = controller->ownAddress();
        QCOMPARE(QHostAddress((quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8)
                              | quint32(bytes[3])),
                 QHostAddress(address));
        QVERIFY(controller->storedAddress().isNull());
    }

    // The stored address, as the IP field shows it: an IPv4 address, spaces around it
    // ignored; anything else (a name, IPv6, nothing) is none.
    void storedAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored"); // empty: none
        QTest::newRow("address") << "192.51.171.77" << "192.51.171.77";
        QTest::newRow("spaces around") << "  10.0.0.1 " << "10.0.0.1";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("a name") << "localhost" << "";
        QTest::newRow("IPv6") << "::1" << "";
        QTest::newRow("IPv4-mapped IPv6") << "::ffff:10.0.0.1" << "";
    }
    void storedAddress()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        std::optional<ControllerAddress> controller = ControllerAddress::fromMacText(QStringLiteral("00112233AB01"));
        QVERIFY(controller);
        controller->setStoredAddress(QStringLiteral("192.51.171.5"));
        controller->setStoredAddress(text); // replaces the one before
        QCOMPARE(controller->storedAddress(), stored.isEmpty() ? QHostAddress() : QHostAddress(stored));
        QCOMPARE(controller->ownHostAddress(), QHostAddress(QStringLiteral("192.51.171.1")));
    }
};

QTEST_APPLESS_MAIN(TestControllerAddress)
#include "tst_controller_address.moc"
