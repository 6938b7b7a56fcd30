/*
 * Hex text helpers for the controller protocol: digit and pair parsing, zero-padded upper-case
 * formatting, the packet checksum byte, a 16-bit one's-complement checksum, and conversions
 * between hex and dotted IPv4 text.
 */
#include "link/hex.h"

#include <QStringList>

namespace {
QString formatUnsigned(uint64_t value, int digits)
{
    QString s = QString::number(value, 16).toUpper();
    // Only pads, never cuts: FormatHex(0x12345, 4) gives 12345.
    if (s.size() < digits)
        s.prepend(QString(digits - s.size(), QLatin1Char('0')));
    return s;
}
} // namespace

int HexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

QString FormatHex(int32_t value, int digits)
{
    // Negative values print as their 32-bit two's complement, so -1 with 4 digits gives FFFFFFFF.
    return formatUnsigned(static_cast<uint32_t>(value), digits);
}

QString FormatHex(int64_t value, int digits)
{
    return formatUnsigned(static_cast<uint64_t>(value), digits);
}

int64_t HexToInt64(QStringView text)
{
    // Only the first 16 characters count, and an empty view gives 0.
    const qsizetype n = std::min<qsizetype>(text.size(), 16);
    uint64_t value = 0;
    for (qsizetype i = 0; i < n; ++i)
        value = value * 16u + static_cast<uint64_t>(static_cast<int64_t>(HexDigitValue(text[i])));
    return static_cast<int64_t>(value);
}

int HexPairToByte(QStringView text)
{
    // Text shorter than two characters, or a second character that is not a hex digit, gives -1.
    const int low = text.size() >= 2 ? HexDigitValue(text[1]) : -1;
    if (low == -1)
        return -1;
    return 16 * HexDigitValue(text[0]) + low;
}

QString ChecksumByte(QStringView text)
{
    uint32_t sum = 0;
    // Sums every full pair: 230008DA000010 sums to 277, whose low byte 21 gives EB, so all the
    // bytes together total a multiple of 256.
    for (qsizetype i = 0; i + 1 < text.size(); i += 2)
        sum += static_cast<uint32_t>(HexToInt64(text.mid(i, 2)));
    const int low = static_cast<int>(sum & 0xFFu);
    return FormatHex(int32_t((256 - low) & 0xFF), 2);
}

uint16_t InternetChecksum(QStringView text)
{
    uint64_t sum = 0;
    // Reads 4-digit words: 4500 and BC00 sum to 10100, fold to 0101, and give FEFE.
    for (qsizetype i = 0; i + 1 < text.size(); i += 4)
        sum += static_cast<uint64_t>(HexToInt64(text.mid(i, 4)));
    // End-around carry, folded until the sum fits 16 bits (RFC 1071).
    while (sum >> 16)
        sum = (sum & 0xFFFFu) + (sum >> 16);
    return static_cast<uint16_t>(0xFFFFu - sum);
}

QString IntToDottedIp(int32_t value)
{
    const QString h = FormatHex(value, 8);
    QStringList parts;
    for (int pos : {7, 5, 3, 1})
        parts << QString::number(HexPairToByte(QStringView(h).mid(pos - 1, 2)));
    return parts.join(QLatin1Char('.'));
}

QString HexPairToDecimal(QStringView text, int position)
{
    // Positions are 1-based; a position outside the text leaves the piece empty, which gives 0.
    const qsizetype from = position - 1;
    QStringView piece;
    if (from >= 0 && from < text.size())
        piece = text.mid(from, 2);
    return QString::number(HexToInt64(piece));
}

QString HexIpToDotted(QStringView text)
{
    return QStringList{HexPairToDecimal(text, 1), HexPairToDecimal(text, 3),
                       HexPairToDecimal(text, 5), HexPairToDecimal(text, 7)}
        .join(QLatin1Char('.'));
}

QString ControllerIpFromMac(QStringView mac)
{
    // Digits 7-12 of a 12-digit MAC are its last three bytes, the same bytes
    // ControllerAddress::ownAddress uses.
    return QStringLiteral("192.") + QStringList{HexPairToDecimal(mac, 7), HexPairToDecimal(mac, 9),
                                                HexPairToDecimal(mac, 11)}
                                        .join(QLatin1Char('.'));
}
