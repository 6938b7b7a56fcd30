/*
 * Checks how command bodies are framed into hex packet text, how packet text turns back into
 * bytes, how a page address becomes a read-page body, and how TakeReadPageAnswer fills a
 * ResponseSlotType from a datagram. Most cases are data rows pairing an input with its expected
 * result. answer() builds synthetic answers whose data bytes count up, so text taken from the
 * wrong offset shows at once. The slot cases check that ResponseText, ResponseArrived and
 * EchoedPage change only when a datagram is taken, and that RequiredPage decides which echoed page
 * is accepted.
 */
#include "link/command_packet.h"

#include <QTest>

namespace {
QByteArray bytesOf(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// An answer of `size` bytes: '#', length, `code` at offset 3, filler 0x11 up to offset 13,
// then data bytes counting up from 0 (so every position is recognisable).
QByteArray answer(int size, uint8_t code = 0xDA)
{
    QByteArray d(size, '\0');
    for (int i = 0; i < size; ++i)
        d[i] = char(i < 13 ? 0x11 : (i - 13) & 0xFF);
    // Each write is guarded by the size, so answers of 0 to 3 bytes are built without indexing
    // past their end.
    if (size > 0)
        d[0] = 0x23;
    if (size > 2) {
        // The length field is big-endian: 526 becomes 02 0E.
        d[1] = char(size >> 8);
        d[2] = char(size & 0xFF);
    }
    if (size > 3)
        d[3] = char(code);
    return d;
}
} // namespace

class TestCommandPacket : public QObject {
    Q_OBJECT
private slots:
    void frameCommand_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("packet");
        // The length 0x0006 counts '#', two length bytes, two body bytes and the checksum;
        // 0x23+0x06+0xCC = 0xF5, so checksum 0x0B brings the sum to 0x100, which is 0 mod 256.
        QTest::newRow("test signal") << "CC00" << "230006CC000B";
        QTest::newRow("read page 0") << "DA000000" << "230008DA000000FB";
        QTest::newRow("read page 2FFE") << "DA002FFE" << "230008DA002FFECE";
        // The body keeps its lower case in the packet; only the added checksum is upper case.
        QTest::newRow("read page lower case kept") << "da002ffe" << "230008da002ffeCE";
        QTest::newRow("empty body") << "" << "230004D9";
        // The length counts whole bytes; the odd character stays in the text but is not summed.
        QTest::newRow("odd body") << "CC0" << "230005CC00C";
        // 0x23+0x06+0xD7 is already 0x100, so the checksum byte is 00.
        QTest::newRow("checksum 00") << "D700" << "230006D70000";
    }
    void frameCommand()
    {
        QFETCH(QString, body);
        QFETCH(QString, packet);
        QCOMPARE(FrameCommand(body), packet);
    }

    void frameCommandLongBody()
    {
        // 300 bytes of body: the length field is 0x0130, and the whole packet sums to 0.
        const QString body = QStringLiteral("AB").repeated(300);
        const QString packet = FrameCommand(body);
        QCOMPARE(packet.left(6), QStringLiteral("230130"));
        const QByteArray bytes = PacketBytes(packet);
        // 304 bytes are '#', two length bytes, 300 body bytes and the checksum.
        QCOMPARE(bytes.size(), 304);
        int sum = 0;
        for (char c : bytes)
            sum += uint8_t(c);
        QCOMPARE(sum % 256, 0);
    }

    void packetBytes_data()
    {
        QTest::addColumn<QString>("packet");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("test signal") << "230006CC000B" << bytesOf("230006CC000B");
        QTest::newRow("read page") << "230008DA002FFECE" << bytesOf("230008DA002FFECE");
        QTest::newRow("odd last dropped") << "230005CC00C" << bytesOf("230005CC00");
        QTest::newRow("empty") << "" << QByteArray();
        QTest::newRow("lower case") << "ff0a" << bytesOf("FF0A");
        // A broken pair keeps the low 8 bits of its value: "G1" is -16+1 = 0xF1.
        QTest::newRow("non-hex pair") << "G1" << bytesOf("F1");
    }
    void packetBytes()
    {
        QFETCH(QString, packet);
        QFETCH(QByteArray, bytes);
        QCOMPARE(PacketBytes(packet), bytes);
    }

    void readPageBody_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("body");
        QTest::newRow("0") << 0 << "DA000000";
        // 12286 is 0x2FFE, written as the last two bytes of the body after DA 00.
        QTest::newRow("last page") << 12286 << "DA002FFE";
        QTest::newRow("2") << 2 << "DA000002";
    }
    void readPageBody()
    {
        QFETCH(int, address);
        QFETCH(QString, body);
        QCOMPARE(ReadPageBody(address), body);
    }

    void answerHandler_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("text"); // ResponseText afterwards when taken

        // 512 data bytes as upper-case hex give 1024 characters, the most any taken answer may
        // leave in ResponseText.
        QString fullPage;
        for (int i = 0; i < 512; ++i)
            fullPage += QString::asprintf("%02X", i & 0xFF);

        // The rows show what is taken: marker 0x23, code 0xDA, at least 7 bytes; text comes from
        // offset 13 on and stops after 512 bytes, so the 600-byte answer gives the same page. The
        // length field and the last byte are not checked, as the last two rows show.
        QTest::newRow("empty") << QByteArray() << false << QString();
        QTest::newRow("6 bytes with marker") << bytesOf("230006DA0000") << false << QString();
        QTest::newRow("7 bytes") << bytesOf("230007DA000000") << true << QString();
        QTest::newRow("13 bytes") << answer(13) << true << QString();
        QTest::newRow("14 bytes") << answer(14) << true << QStringLiteral("00");
        QTest::newRow("526 bytes") << answer(526) << true << fullPage;
        QTest::newRow("600 bytes") << answer(600) << true << fullPage;
        QTest::newRow("other marker") << [] { QByteArray d = answer(526); d[0] = 0x24; return d; }() << false
                                      << QString();
        QTest::newRow("test signal answer") << answer(526, 0xCC) << false << QString();
        QTest::newRow("test signal echo") << bytesOf("230006CC000B") << false << QString();
        QTest::newRow("code 0x00") << answer(526, 0x00) << false << QString();
        QTest::newRow("wrong length field")
            << [] { QByteArray d = answer(526); d[1] = 0x7F; d[2] = 0x01; return d; }() << true << fullPage;
        QTest::newRow("wrong checksum")
            << [] { QByteArray d = answer(526); d[525] = char(0x5A); return d; }() << true << fullPage;
    }
    void answerHandler()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, taken);
        QFETCH(QString, text);

        ResponseSlotType slot;
        // A marker value, so a datagram that is not taken can be seen to leave the slot untouched.
        slot.ResponseText = QStringLiteral("BEFORE");
        slot.ResponseArrived = 0;
        QCOMPARE(TakeReadPageAnswer(slot, datagram), taken);
        if (taken) {
            QCOMPARE(slot.ResponseText, text);
            QVERIFY(slot.ResponseText.size() <= 1024);
            QCOMPARE(slot.ResponseArrived, uint8_t(1));
        } else {
            QCOMPARE(slot.ResponseText, QStringLiteral("BEFORE"));
            QCOMPARE(slot.ResponseArrived, uint8_t(0));
        }
    }

    void ignoredDatagramKeepsArrivedFlag()
    {
        // A late test-signal echo after a page answer must not undo the page's arrival.
        ResponseSlotType slot;
        QVERIFY(TakeReadPageAnswer(slot, answer(526)));
        const QString page = slot.ResponseText;
        QVERIFY(!TakeReadPageAnswer(slot, bytesOf("230006CC000B")));
        QCOMPARE(slot.ResponseArrived, uint8_t(1));
        QCOMPARE(slot.ResponseText, page);
    }

    void laterAnswerReplacesText()
    {
        ResponseSlotType slot;
        QVERIFY(TakeReadPageAnswer(slot, answer(526)));
        // Cleared by hand so the second take can be seen setting the flag again.
        slot.ResponseArrived = 0;
        QByteArray second = answer(526);
        // Offset 13 is the first data byte, so the text starts "AB" followed by byte 14's "01".
        second[13] = char(0xAB);
        QVERIFY(TakeReadPageAnswer(slot, second));
        QCOMPARE(slot.ResponseText.left(4), QStringLiteral("AB01"));
        QCOMPARE(slot.ResponseArrived, uint8_t(1));
        // A short answer empties the text: the session sees an empty page, not the old one.
        slot.ResponseArrived = 0;
        QVERIFY(TakeReadPageAnswer(slot, answer(13)));
        QVERIFY(slot.ResponseText.isEmpty());
    }

    // Bytes 4-6 of an answer: 00 AH AL repeats the page asked for. While the session holds
    // the controller to a page, only an answer repeating that page is taken.
    void echoedPage_data()
    {
        QTest::addColumn<QByteArray>("head"); // bytes 0-6
        QTest::addColumn<int>("required");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<int>("echoed");
        // A RequiredPage of -1 takes any page. EchoedPage is -1 when byte 4 is not 00, and stays
        // -1 when the answer is rejected.
        QTest::newRow("page 0x14, any page") << bytesOf("23020EDA000014") << -1 << true << 0x14;
        QTest::newRow("page 0x14, 0x14 required") << bytesOf("23020EDA000014") << 0x14 << true << 0x14;
        QTest::newRow("page 0x14, 0x16 required") << bytesOf("23020EDA000014") << 0x16 << false << -1;
        QTest::newRow("last page, required") << bytesOf("23020EDA002FFE") << 0x2FFE << true << 0x2FFE;
        QTest::newRow("byte 4 not 00, any page") << bytesOf("23020EDA110014") << -1 << true << -1;
        QTest::newRow("byte 4 not 00, required") << bytesOf("23020EDA110014") << 0x14 << false << -1;
        // A seven-byte answer reads as echoing page 0, so it is taken only when page 0 or any page
        // is required.
        QTest::newRow("7 bytes 00 00 00, page 4 required") << bytesOf("230007DA000000") << 4 << false << -1;
        QTest::newRow("7 bytes 00 00 00, page 0 required") << bytesOf("230007DA000000") << 0 << true << 0;
    }
    void echoedPage()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, required);
        QFETCH(bool, taken);
        QFETCH(int, echoed);
        QByteArray datagram = head;
        // A length field of 0x020E is 526 bytes, so the rest of a full answer from offset 7 on is
        // appended; the seven-byte rows stay as they are.
        if (quint8(head[2]) == 0x0E) // a whole 526-byte answer behind the head
            datagram += answer(526).mid(7);
        ResponseSlotType slot;
        slot.RequiredPage = required;
        QCOMPARE(TakeReadPageAnswer(slot, datagram), taken);
        QCOMPARE(slot.ResponseArrived, uint8_t(taken ? 1 : 0));
        QCOMPARE(slot.EchoedPage, echoed);
        // Taking an answer never changes the page the slot requires.
        QCOMPARE(slot.RequiredPage, required);
    }

    void globalSlotStartsEmpty()
    {
        // The global slot is checked untouched: every other case here uses a slot of its own.
        QVERIFY(ResponseSlot.ResponseText.isEmpty());
        QCOMPARE(ResponseSlot.ResponseArrived, uint8_t(0));
    }
};

// No QCoreApplication is created: none of these functions needs an event loop.
QTEST_APPLESS_MAIN(TestCommandPacket)
#include "tst_command_packet.moc"
