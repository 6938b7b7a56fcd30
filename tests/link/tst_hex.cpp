/*
 * Table-driven checks of the hex text helpers: each *_data slot adds rows of input and expected
 * result, and QTest runs the slot of the same name once per row, reading the row back with QFETCH.
 * Besides ordinary values, the rows fix what comes out for non-hex characters, for short, empty
 * and over-long input, and for values past the type's range.
 */
#include "link/hex.h"

#include <QTest>

class TestHex : public QObject {
    Q_OBJECT
private slots:
    void hexToInt64_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");
        QTest::newRow("1A") << "1A" << qint64(26);
        QTest::newRow("lower ff") << "ff" << qint64(255);
        QTest::newRow("empty") << "" << qint64(0);
        // A non-hex character counts as the digit -1: "G" gives -1, "1G" gives 16 - 1 = 15 and the
        // Cyrillic "А1" gives -16 + 1.
        QTest::newRow("G") << "G" << qint64(-1);
        QTest::newRow("1G") << "1G" << qint64(15);
        QTest::newRow("all F") << "FFFFFFFFFFFFFFFF" << qint64(-1);
        QTest::newRow("17th ignored") << "123456789ABCDEF01" << qint64(0x123456789ABCDEF0LL);
        QTest::newRow("colon is -1") << ":" << qint64(-1);
        QTest::newRow("cyrillic letter") << QString::fromUtf8("А1") << qint64(-16 + 1);
        // Only sixteen digits are read, so a 17th changes nothing, and a leading 8 among sixteen
        // digits sets the sign bit of the result.
        QTest::newRow("wraps") << "8000000000000000" << qint64(std::numeric_limits<qint64>::min());
    }
    void hexToInt64()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        QCOMPARE(HexToInt64(text), value);
    }

    void hexPairToByte_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("7f") << "7f" << 127;
        QTest::newRow("A5") << "A5" << 165;
        QTest::newRow("7G") << "7G" << -1;
        QTest::newRow("one char") << "7" << -1;
        QTest::newRow("empty") << "" << -1;
        // A bad first character still counts as -1 in the high digit, so "G7" is -16 + 7; a bad or
        // missing second character gives -1 outright.
        QTest::newRow("G7") << "G7" << -9;
        QTest::newRow("only two read") << "FF00" << 255;
    }
    void hexPairToByte()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(HexPairToByte(text), value);
    }

    void checksumByte_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sum");
        // The sum is the two's complement of the low byte of the byte sum: 23+00+06+CC+00 is 0xF5,
        // and 0x100 - 0xF5 is 0x0B; the next row sums to 0x105, keeps 05 and gives FB.
        QTest::newRow("test signal") << "230006CC00" << "0B";
        QTest::newRow("read page 0") << "230008DA000000" << "FB";
        QTest::newRow("sum 0x100") << "FF01" << "00";
        QTest::newRow("empty") << "" << "00";
        QTest::newRow("one char") << "7" << "00";
        // An odd last character is dropped, so only 01 is summed; the pair GG reads as -17, whose
        // negation is 0x11.
        QTest::newRow("odd last ignored") << "01F" << "FF";
        QTest::newRow("non-hex pair is -17") << "GG" << "11";
    }
    void checksumByte()
    {
        QFETCH(QString, text);
        QFETCH(QString, sum);
        QCOMPARE(ChecksumByte(text), sum);
    }

    void internetChecksum_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("sum");
        // 4500+003C+EE19+8011 is 0x1B366; the carry folds back to give 0xB367, whose complement is
        // 0x4C98.
        QTest::newRow("two-word carry") << "4500003CEE19801100000000" << 0x4C98;
        // Full IPv4 headers: the carries of many words fold back in (end-around carry).
        QTest::newRow("header, read page") << "45000024EE1900008011" "0000C0A8000AC0334455" << 0x8774;
        QTest::newRow("header, test signal") << "45000022EE1900008011" "0000C0A8000AC0334455" << 0x8776;
        QTest::newRow("empty") << "" << 0xFFFF;
        QTest::newRow("all ones") << "FFFF" << 0x0000;
    }
    void internetChecksum()
    {
        QFETCH(QString, text);
        QFETCH(int, sum);
        QCOMPARE(int(InternetChecksum(text)), sum);
    }

    void formatHex()
    {
        // The width is a zero-padded minimum that never truncates; negative values print every
        // digit of their type.
        QCOMPARE(FormatHex(int32_t(256), 2), QStringLiteral("100"));
        QCOMPARE(FormatHex(int32_t(-11), 2), QStringLiteral("FFFFFFF5"));
        QCOMPARE(FormatHex(int64_t(-11), 2), QStringLiteral("FFFFFFFFFFFFFFF5"));
        QCOMPARE(FormatHex(int32_t(0x2FFE), 4), QStringLiteral("2FFE"));
        QCOMPARE(FormatHex(int32_t(10), 4), QStringLiteral("000A"));
        QCOMPARE(FormatHex(int64_t(0), 0), QStringLiteral("0"));
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("dotted");
        QTest::newRow("hex ip") << "hexip" << "C0A80105" << "192.168.1.5";
        QTest::newRow("hex ip short") << "hexip" << "C0A801" << "192.168.1.0";
        QTest::newRow("hex ip lower") << "hexip" << "c0a80105" << "192.168.1.5";
        QTest::newRow("hex ip non-hex pair") << "hexip" << "G7000000" << "-9.0.0.0";
        // The result is 192.51, then the MAC text read in decimal at 1-based positions 9 and 11; a
        // missing pair gives 0, and a lone last character is read on its own.
        QTest::newRow("mac") << "mac" << "00112233AB01" << "192.51.171.1";
        QTest::newRow("mac short") << "mac" << "0011223344" << "192.51.68.0";
        QTest::newRow("mac odd") << "mac" << "00112233445" << "192.51.68.5";
    }
    void addresses()
    {
        QFETCH(QString, kind);
        QFETCH(QString, input);
        QFETCH(QString, dotted);
        QCOMPARE(kind == "mac" ? ControllerIpFromMac(input) : HexIpToDotted(input), dotted);
    }

    void intToDottedIp()
    {
        // The integer's lowest byte is the first octet.
        QCOMPARE(IntToDottedIp(0x0501A8C0), QStringLiteral("192.168.1.5"));
        QCOMPARE(IntToDottedIp(0), QStringLiteral("0.0.0.0"));
        QCOMPARE(IntToDottedIp(int32_t(0xFFFFFFFF)), QStringLiteral("255.255.255.255"));
        QCOMPARE(IntToDottedIp(0x0100007F), QStringLiteral("127.0.0.1"));
    }

    void hexPairToDecimal()
    {
        QCOMPARE(HexPairToDecimal(u"AB", 1), QStringLiteral("171"));
        QCOMPARE(HexPairToDecimal(u"ABC", 3), QStringLiteral("12"));
        QCOMPARE(HexPairToDecimal(u"AB", 3), QStringLiteral("0"));
        QCOMPARE(HexPairToDecimal(u"AB", 99), QStringLiteral("0"));
        QCOMPARE(HexPairToDecimal(u"G7", 1), QStringLiteral("-9"));
    }
};

QTEST_APPLESS_MAIN(TestHex)
#include "tst_hex.moc"
