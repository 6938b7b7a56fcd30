// What the loading run takes from an EventList line and how it writes keys and users,
// without a database.
#include "app/message_boxes.h"
#include "dbload/key_variant.h"

#include <QtTest>

// Checks, without a database, three helpers of the loading run: FormatKeyNumber turns a key uid
// into an "NNN-NNNNN" text, StrToInt64OrZero reads integer text and raises MovrelError on anything
// malformed, and DeriveEventLineFields cuts the uid, key value, evnh and evn out of an EventList
// line. Each test slot is fed by its _data partner, one row per case, and compares the helper's
// result with the expected columns.
class TestDbloadKeyVariant : public QObject {
    Q_OBJECT
private slots:
    void formatKeyNumber_data();
    void formatKeyNumber();
    void strToInt64OrZero_data();
    void strToInt64OrZero();
    void strToInt64OrZeroRejects_data();
    void strToInt64OrZeroRejects();
    void lineFields_data();
    void lineFields();
};

void TestDbloadKeyVariant::formatKeyNumber_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("expected");
    // Digits 7–8 of the uid give the first number and digits 9–12 the second, read as hex: 0A is
    // 10 and 1B2C is 6956, giving "010-06956".
    QTest::newRow("first byte and last two bytes") << "0000000A1B2C" << "010-06956";
    QTest::newRow("largest key") << "000000FFFFFF" << "255-65535";
    QTest::newRow("key one") << "000000000001" << "000-00001";
    // Here 01 gives 1 and FF02 gives 65282, so the FF digits are counted inside the second number.
    QTest::newRow("middle byte is not written") << "00000001FF02" << "001-65282";
    QTest::newRow("lower-case digits") << "0000000a1b2c" << "010-06956";
    QTest::newRow("no key") << "000000000000" << "000-00000";
    // A uid cut short by a short EventList line: missing digits read as an empty text does.
    QTest::newRow("short: two digits after the byte") << "0000000A1B" << "010-00027";
    QTest::newRow("short: one digit of the first byte") << "0000007" << "007-00000";
    QTest::newRow("short: prefix only") << "000000" << "000-00000";
}

void TestDbloadKeyVariant::formatKeyNumber()
{
    QFETCH(QString, uid);
    QFETCH(QString, expected);
    QCOMPARE(FormatKeyNumber(uid), expected);
}

void TestDbloadKeyVariant::strToInt64OrZero_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("expected");
    // An empty text gives zero rather than an error; any other text must be a whole number.
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("zero") << "0" << qint64(0);
    QTest::newRow("user") << "1234" << qint64(1234);
    QTest::newRow("leading zeros") << "0042" << qint64(42);
    QTest::newRow("negative") << "-17" << qint64(-17);
    QTest::newRow("plus sign") << "+5" << qint64(5);
    QTest::newRow("largest") << "9223372036854775807" << std::numeric_limits<qint64>::max();
    QTest::newRow("smallest") << "-9223372036854775808" << std::numeric_limits<qint64>::min();
}

void TestDbloadKeyVariant::strToInt64OrZero()
{
    QFETCH(QString, text);
    QFETCH(qint64, expected);
    QCOMPARE(StrToInt64OrZero(text), expected);
}

void TestDbloadKeyVariant::strToInt64OrZeroRejects_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("letters") << "abc";
    QTest::newRow("trailing letter") << "12x";
    QTest::newRow("leading blank") << " 12";
    QTest::newRow("trailing blank") << "12 ";
    QTest::newRow("sign only") << "-";
    QTest::newRow("plus only") << "+";
    QTest::newRow("fraction") << "1.5";
    QTest::newRow("hex prefix") << "0x10";
    // Values just past the qint64 range must raise an error, not wrap around.
    QTest::newRow("one above the largest") << "9223372036854775808";
    QTest::newRow("one below the smallest") << "-9223372036854775809";
    QTest::newRow("twenty nines") << "99999999999999999999";
}

void TestDbloadKeyVariant::strToInt64OrZeroRejects()
{
    QFETCH(QString, text);
    // Besides being raised, the error's text must quote the rejected input.
    try {
        StrToInt64OrZero(text);
        QFAIL("no error raised");
    } catch (const MovrelError &e) {
        QVERIFY2(e.text().contains(text), qPrintable(e.text()));
    }
}

void TestDbloadKeyVariant::lineFields_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<qint64>("keyValue");
    QTest::addColumn<int>("evnh");
    QTest::addColumn<int>("evn");
    // The uid is "000000" plus line digits 19–24, evnh is digits 25–26 and evn is digits 27–28;
    // here A1B2C3, FE and 7F.
    QTest::newRow("full line") << "0F0C1F173B3B112233A1B2C3FE7F4455" << "000000A1B2C3" << qint64(0xA1B2C3) << 0xFE << 0x7F;
    QTest::newRow("no key") << "0F010100000000000000000001020000" << "000000000000" << qint64(0) << 1 << 2;
    QTest::newRow("largest key") << "0F0101000000000000FFFFFF00FF0000" << "000000FFFFFF" << qint64(0xFFFFFF) << 0 << 255;
    QTest::newRow("lower-case digits") << "0f0101000000000000abcdefff010000" << "000000abcdef" << qint64(0xABCDEF) << 255 << 1;
    // A line ending early gives a shorter uid, and the fields past its end read as zero.
    QTest::newRow("line ends inside the key") << "0F0101000000000000A1B2" << "000000A1B2" << qint64(0xA1B2) << 0 << 0;
    QTest::newRow("line ends inside evn") << "0F0101000000000000A1B2C3FE7" << "000000A1B2C3" << qint64(0xA1B2C3) << 0xFE << 7;
    QTest::newRow("line ends before the key") << "0F0101000000" << "000000" << qint64(0) << 0 << 0;
}

void TestDbloadKeyVariant::lineFields()
{
    QFETCH(QString, line);
    const EventLineFields f = DeriveEventLineFields(line);
    QTEST(f.uid, "uid");
    QTEST(qint64(f.keyValue), "keyValue");
    QTEST(int(f.evnh), "evnh");
    QTEST(int(f.evn), "evn");
    // Each eight-byte key text is the uid with four more zeros in front, so a full line gives 16
    // digits.
    QCOMPARE(f.eightByteKeyText(), QStringLiteral("0000") + f.uid);
}

QTEST_APPLESS_MAIN(TestDbloadKeyVariant)
#include "tst_dbload_key_variant.moc"
