// Hex helpers on arbitrary text: they must never fail, and their arithmetic must hold.
#include "link/hex.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

static void check(bool ok)
{
    if (!ok)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const int64_t v = HexToInt64(text);
    const int b = HexPairToByte(text);
    check(b >= -17 && b <= 255);
    const QString sum = ChecksumByte(text);
    check(sum.size() == 2);
    InternetChecksum(text);
    IntToDottedIp(int32_t(v));
    HexIpToDotted(text);
    ControllerIpFromMac(text);
    HexPairToDecimal(text, int(size % 40));

    bool allHex = !text.isEmpty();
    for (QChar c : text)
        allHex = allHex && HexDigitValue(c) >= 0;
    if (allHex) {
        // Valid hex: FormatHex reverses HexToInt64 on the first 16 digits.
        const QString first = text.left(16).toUpper();
        const QString back = FormatHex(v, int(first.size()));
        check(back == first);
        if (text.size() % 2 == 0) {
            // The checksum byte brings the byte sum to 0 modulo 256.
            unsigned total = 0;
            for (qsizetype i = 0; i < text.size(); i += 2)
                total += unsigned(HexPairToByte(QStringView(text).mid(i, 2)));
            total += unsigned(HexPairToByte(sum));
            check(total % 256 == 0);
        }
        if (text.size() % 4 == 0) {
            // A header with its checksum filled in sums to 0xFFFF (verifies to zero).
            const QString withSum = text + FormatHex(int32_t(InternetChecksum(text)), 4);
            check(InternetChecksum(withSum) == 0 || InternetChecksum(text) == 0xFFFF);
        }
    }
    return 0;
}
