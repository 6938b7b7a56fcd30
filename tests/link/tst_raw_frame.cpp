/*
 * Checks BuildRawFrame, which writes an Ethernet, IPv4 and UDP frame carrying a hex packet into
 * the shared RawFrameBuffer and returns its length. Results are compared with golden bytes and
 * with checksums recomputed here byte by byte. Since builtFrame reads the global buffer, each
 * check must follow the build it inspects. Further slots cover the destination taken from the
 * controller's MAC, the case and length of MAC text, the payload limit and dotted IPv4 parsing.
 */
#include "link/command_packet.h"
#include "link/raw_frame.h"

#include <QTest>
#include <cstring>

namespace {
QByteArray builtFrame(int length)
{
    // Copies the first `length` bytes of the global buffer, so the result reflects only the latest
    // BuildRawFrame call.
    return QByteArray(reinterpret_cast<const char *>(RawFrameBuffer), length);
}

// Ones'-complement sum over big-endian words, written here byte by byte and apart from the
// program's hex-text checksum, so that both have to agree.
uint16_t onesComplementSum(const QByteArray &bytes)
{
    uint32_t sum = 0;
    for (int i = 0; i < bytes.size(); i += 2) {
        const uint32_t hi = uint8_t(bytes[i]);
        // An odd last byte is paired with a zero low byte, as the UDP sum requires; the frame
        // itself carries no pad byte.
        const uint32_t lo = i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) : 0;
        sum += (hi << 8) | lo;
    }
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(sum);
}

// What a receiving IP stack checks: header and UDP sums (with the pseudo-header) come to 0xFFFF.
void verifyChecksumsAsReceiver(const QByteArray &frame)
{
    // Offsets: the Ethernet header spans 0-13, the IPv4 header 14-33 with the source address at 26
    // and the destination at 30, and the UDP header 34-41 with its length at 38; the payload
    // starts at 42. A header whose checksum is right sums to 0xFFFF.
    QVERIFY(frame.size() >= 42);
    QCOMPARE(onesComplementSum(frame.mid(14, 20)), uint16_t(0xFFFF));
    const int udpLength = (uint8_t(frame[38]) << 8) | uint8_t(frame[39]);
    QCOMPARE(udpLength, frame.size() - 34);
    // The pseudo-header is both IPv4 addresses, a zero byte with protocol 17 and the UDP length.
    // It is summed together with the UDP header and payload.
    QByteArray pseudo = frame.mid(26, 8);
    pseudo += QByteArray::fromHex("0011");
    pseudo += frame.mid(38, 2);
    QCOMPARE(onesComplementSum(pseudo + frame.mid(34)), uint16_t(0xFFFF));
}

// The program-side IPv4 address; it shows as C0A8000A at offset 26 of the golden frames.
const std::array<uint8_t, 4> kAdapterAddress{192, 168, 0, 10};
} // namespace

class TestRawFrame : public QObject {
    Q_OBJECT
private slots:
    void goldenFrames_data()
    {
        QTest::addColumn<QString>("controllerMac");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QByteArray>("frame");
        // After the two MACs and type 0800 come the IPv4 header from C0A8000A to C0 33 plus the
        // MAC's last two bytes, the UDP ports 1E20 and 1E23, and the packet from FrameCommand: 23,
        // a two-byte length of the whole packet, the body and its ChecksumByte.
        QTest::newRow("read page 0, 50 bytes")
            << "001122334455" << "DA000000"
            << QByteArray::fromHex("00112233445502AABBCCDDEE08004500"
                                   "0024EE19000080118774C0A8000AC033"
                                   "44551E201E230010D17A230008DA0000"
                                   "00FB");
        QTest::newRow("test signal, 48 bytes")
            << "001122334455" << "CC00"
            << QByteArray::fromHex("00112233445502AABBCCDDEE08004500"
                                   "0022EE19000080118776C0A8000AC033"
                                   "44551E201E23000ED47C230006CC000B");
        // A 7-byte packet: the UDP sum sees one zero byte appended, the frame does not.
        QTest::newRow("odd packet, 49 bytes")
            << "001122334455" << "DA0000"
            << QByteArray::fromHex("00112233445502AABBCCDDEE08004500"
                                   "0023EE19000080118775C0A8000AC033"
                                   "44551E201E23000FD776230007DA0000"
                                   "FC");
    }
    void goldenFrames()
    {
        QFETCH(QString, controllerMac);
        QFETCH(QString, body);
        QFETCH(QByteArray, frame);
        // Filling the buffer with 0x5A first lets the final check see any byte written past the
        // frame.
        std::memset(RawFrameBuffer, 0x5A, sizeof RawFrameBuffer);
        const QString packet = FrameCommand(body);
        const int length = BuildRawFrame(controllerMac, QStringLiteral("02AABBCCDDEE"), kAdapterAddress, packet);
        // Each two hex characters of the packet make one byte after the 42 header bytes, so 16
        // characters give 50.
        QCOMPARE(length, 42 + int(packet.size() / 2));
        const QByteArray built = builtFrame(length);
        // Comparing spaced upper-case hex makes a failure show which byte differs.
        QCOMPARE(built.toHex(' ').toUpper(), frame.toHex(' ').toUpper());
        verifyChecksumsAsReceiver(built);
        // Nothing past the frame is touched.
        QCOMPARE(uint8_t(RawFrameBuffer[length]), uint8_t(0x5A));
    }

    void checksumsHoldForManyFrames_data()
    {
        QTest::addColumn<QString>("controllerMac");
        QTest::addColumn<QString>("adapterMac");
        QTest::addColumn<QString>("address");
        QTest::newRow("high bytes everywhere") << "FFFFFFFFFFFF" << "FEFEFEFEFEFE" << "255.255.255.254";
        QTest::newRow("zeros") << "000000000000" << "000000000000" << "0.0.0.1";
        QTest::newRow("namespace pair") << "00112233AB01" << "A2B3C4D5E6F7" << "192.51.171.10";
    }
    void checksumsHoldForManyFrames()
    {
        QFETCH(QString, controllerMac);
        QFETCH(QString, adapterMac);
        QFETCH(QString, address);
        std::array<uint8_t, 4> a{};
        QVERIFY(ParseDottedIpv4(address, a));
        // Every page address and both commands, so that carries of every size occur.
        for (int page = 0; page <= 12286; page += 2) {
            // Every one of these 6144 read-page frames is 42 header bytes plus an 8-byte packet.
            const int length = BuildRawFrame(controllerMac, adapterMac, a, FrameCommand(ReadPageBody(page)));
            QCOMPARE(length, 50);
            verifyChecksumsAsReceiver(builtFrame(length));
            // A QCOMPARE inside verifyChecksumsAsReceiver returns only from that function, so the
            // loop asks whether the test has failed, stops at once and names the page.
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("page %1").arg(page)));
        }
        for (int n = 0; n <= 40; ++n) {
            // Raw payloads of 0 to 40 bytes skip FrameCommand, so the UDP pad rule is met at both
            // parities.
            const QString payload = QStringLiteral("F7").repeated(n);
            const int length = BuildRawFrame(controllerMac, adapterMac, a, payload);
            QCOMPARE(length, 42 + n);
            verifyChecksumsAsReceiver(builtFrame(length));
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("payload of %1 bytes").arg(n)));
        }
    }

    void zeroUdpChecksumStaysZero()
    {
        // This payload makes the ones'-complement sum 0xFFFF: the field is 00 00, not FF FF.
        const int length = BuildRawFrame(QStringLiteral("001122334455"), QStringLiteral("02AABBCCDDEE"),
                                         kAdapterAddress, QStringLiteral("FE5B"));
        QCOMPARE(length, 44);
        // Bytes 40 and 41 hold the UDP checksum.
        QCOMPARE(uint8_t(RawFrameBuffer[40]), uint8_t(0));
        QCOMPARE(uint8_t(RawFrameBuffer[41]), uint8_t(0));
    }

    void lowerCaseMacGivesSameFrame()
    {
        const QString packet = FrameCommand(QStringLiteral("CC00"));
        const int length = BuildRawFrame(QStringLiteral("00112233AB01"), QStringLiteral("02AABBCCDDEE"),
                                         kAdapterAddress, packet);
        const QByteArray upper = builtFrame(length);
        QCOMPARE(BuildRawFrame(QStringLiteral("00112233ab01"), QStringLiteral("02aabbccddee"), kAdapterAddress,
                               packet),
                 length);
        // Upper- and lower-case MAC text must give byte-identical frames.
        QCOMPARE(builtFrame(length), upper);
        QCOMPARE(upper.left(6), QByteArray::fromHex("00112233AB01"));
    }

    void shortMacReadsMissingPairsAsFF()
    {
        const int length = BuildRawFrame(QStringLiteral("0011223344"), QStringLiteral("02AABBCCDDEE"),
                                         kAdapterAddress, FrameCommand(QStringLiteral("CC00")));
        QCOMPARE(length, 48);
        const QByteArray f = builtFrame(length);
        // A missing sixth pair reads as FF in the destination MAC and in the last octet of the
        // destination address alike.
        QCOMPARE(f.left(6), QByteArray::fromHex("0011223344FF"));
        QCOMPARE(f.mid(30, 4), QByteArray::fromHex("C03344FF"));
        verifyChecksumsAsReceiver(f);
        const auto d = RawFrameDestination(QStringLiteral("0011223344"));
        // RawFrameDestination gives the same four bytes the frame carries at offset 30.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(d.data()), 4), QByteArray::fromHex("C03344FF"));
    }

    void destinationMatchesControllerRule()
    {
        const auto d = RawFrameDestination(QStringLiteral("00112233AB01"));
        // The destination is C0 33 followed by the MAC's last two bytes.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(d.data()), 4), QByteArray::fromHex("C033AB01"));
    }

    void payloadLimits_data()
    {
        QTest::addColumn<int>("payloadBytes");
        QTest::addColumn<int>("length");
        // 959 payload bytes make a 1001-byte frame, the largest accepted; any longer frame returns
        // 0.
        QTest::newRow("largest that fits") << 959 << 1001;
        QTest::newRow("one byte too many") << 960 << 0;
        QTest::newRow("far too many") << 70000 << 0;
        QTest::newRow("empty payload") << 0 << 42;
    }
    void payloadLimits()
    {
        QFETCH(int, payloadBytes);
        QFETCH(int, length);
        // The 0x5A fill lets a refused build be checked for leaving the whole buffer as it was.
        std::memset(RawFrameBuffer, 0x5A, sizeof RawFrameBuffer);
        const QString payload = QStringLiteral("A1").repeated(payloadBytes);
        QCOMPARE(BuildRawFrame(QStringLiteral("001122334455"), QStringLiteral("02AABBCCDDEE"), kAdapterAddress,
                               payload),
                 length);
        if (length == 0) {
            // Refused: the buffer keeps what it held.
            for (uint8_t b : RawFrameBuffer)
                QCOMPARE(b, uint8_t(0x5A));
        } else {
            const QByteArray f = builtFrame(length);
            // The payload follows the 42 header bytes unchanged.
            QCOMPARE(f.mid(42), QByteArray(payloadBytes, char(0xA1)));
            verifyChecksumsAsReceiver(f);
        }
    }

    void parseDottedIpv4_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("usual") << "192.168.0.10" << true << QByteArray::fromHex("C0A8000A");
        QTest::newRow("zeros") << "0.0.0.0" << true << QByteArray::fromHex("00000000");
        // Each part is read as decimal, so a leading zero does not make it octal; exactly four
        // parts, each a plain decimal from 0 to 255, are accepted.
        QTest::newRow("leading zero") << "010.1.2.3" << true << QByteArray::fromHex("0A010203");
        QTest::newRow("empty") << "" << false << QByteArray();
        QTest::newRow("three parts") << "10.1.2" << false << QByteArray();
        QTest::newRow("five parts") << "10.1.2.3.4" << false << QByteArray();
        QTest::newRow("256") << "10.1.2.256" << false << QByteArray();
        QTest::newRow("empty part") << "10..2.3" << false << QByteArray();
        QTest::newRow("hex part") << "10.1.2.0x3" << false << QByteArray();
        QTest::newRow("negative") << "10.1.-2.3" << false << QByteArray();
    }
    void parseDottedIpv4()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QByteArray, bytes);
        std::array<uint8_t, 4> a{};
        QCOMPARE(ParseDottedIpv4(text, a), ok);
        // The bytes are checked only on success, since a refusal promises nothing about `a`.
        if (ok)
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(a.data()), 4), bytes);
    }
};

QTEST_APPLESS_MAIN(TestRawFrame)
#include "tst_raw_frame.moc"
