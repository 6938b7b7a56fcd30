/*
 * Lays out an Ethernet, IPv4 and UDP frame around a hex-text payload in the shared RawFrameBuffer,
 * turning hex pairs into bytes as it goes. BuildRawFrame writes the fixed 42-byte header, copies
 * the payload, then computes the UDP checksum over a pseudo-header and finally the IPv4 header
 * checksum. Both checksums go through hex text handed to InternetChecksum.
 */
#include "link/raw_frame.h"
#include "link/hex.h"

#include <QStringList>
#include <cstring>

uint8_t RawFrameBuffer[kRawFrameBufferSize];

namespace {
// The byte of the hex pair at 0-based character `pos`; a missing or broken pair gives 0xFF.
uint8_t pairByte(QStringView text, qsizetype pos)
{
    const QStringView piece = pos < text.size() ? text.sliced(pos, std::min<qsizetype>(2, text.size() - pos))
                                                : QStringView();
    return uint8_t(HexPairToByte(piece) & 0xFF);
}

void put16(uint8_t *at, uint16_t value)
{
    at[0] = uint8_t(value >> 8);
    at[1] = uint8_t(value & 0xFF);
}

void appendHex(QString &text, const uint8_t *bytes, int count)
{
    for (int i = 0; i < count; ++i)
        text += FormatHex(int32_t(bytes[i]), 2);
}

constexpr uint16_t kIdentification = 0xEE19;
constexpr uint8_t kTimeToLive = 0x80;
constexpr uint8_t kProtocolUdp = 0x11;
constexpr uint16_t kSourcePort = 7712;
constexpr uint16_t kControllerPort = 7715;
} // namespace

std::array<uint8_t, 4> RawFrameDestination(QStringView controllerMac)
{
    // Characters 6, 8 and 10 are the MAC's last three bytes, so "001122AABBCC" gives
    // 192.170.187.204.
    return {0xC0, pairByte(controllerMac, 6), pairByte(controllerMac, 8), pairByte(controllerMac, 10)};
}

int BuildRawFrame(QStringView controllerMac, QStringView adapterMac, const std::array<uint8_t, 4> &adapterAddress,
                  QStringView payload)
{
    // Integer division drops an odd last character: 5 characters give 2 bytes.
    const int n = int(payload.size() / 2);
    if (n > kRawFrameMaxPayload)
        return 0;

    uint8_t *f = RawFrameBuffer;
    // The zeroed header leaves the checksum fields at 0 while each sum is taken over them.
    std::memset(f, 0, kRawFrameHeaderSize);
    for (int i = 0; i < 6; ++i) {
        f[i] = pairByte(controllerMac, 2 * i);
        f[6 + i] = pairByte(adapterMac, 2 * i);
    }
    put16(f + 12, 0x0800);

    uint8_t *ip = f + 14;
    // Version 4 with a header length of 5 words, so 20 bytes.
    ip[0] = 0x45;
    ip[1] = 0x00;
    // 20 IPv4 bytes plus 8 UDP bytes plus the payload: n = 10 gives 38.
    put16(ip + 2, uint16_t(28 + n));
    put16(ip + 4, kIdentification);
    put16(ip + 6, 0x0000);
    ip[8] = kTimeToLive;
    ip[9] = kProtocolUdp;
    std::memcpy(ip + 12, adapterAddress.data(), 4);
    const std::array<uint8_t, 4> destination = RawFrameDestination(controllerMac);
    std::memcpy(ip + 16, destination.data(), 4);

    uint8_t *udp = f + 34;
    put16(udp, kSourcePort);
    put16(udp + 2, kControllerPort);
    put16(udp + 4, uint16_t(8 + n));

    uint8_t *data = f + kRawFrameHeaderSize;
    for (int k = 0; k < n; ++k)
        data[k] = pairByte(payload, 2 * k);

    // UDP checksum over the pseudo-header, the UDP header and the payload as written; an
    // odd payload is padded with one zero byte for the sum only.
    QString sum;
    sum.reserve(2 * (12 + 8 + n) + 4);
    // Source and destination addresses open the pseudo-header.
    appendHex(sum, ip + 12, 8);
    sum += QStringLiteral("00") + FormatHex(int32_t(kProtocolUdp), 2) + FormatHex(int32_t(8 + n), 4);
    appendHex(sum, udp, 8);
    appendHex(sum, data, n);
    // InternetChecksum reads 4-digit words, so an odd n, which leaves 2 digits over, gets "00".
    while (sum.size() % 4 != 0)
        sum += QLatin1Char('0');
    // A result of 0 stays 0 ("no checksum"), which receivers accept as well.
    put16(udp + 6, InternetChecksum(sum));

    QString header;
    appendHex(header, ip, 20);
    // The header checksum comes last, once every other IPv4 field is final.
    put16(ip + 10, InternetChecksum(header));

    // n = 10 returns 52.
    return kRawFrameHeaderSize + n;
}

bool ParseDottedIpv4(const QString &text, std::array<uint8_t, 4> &address)
{
    // "1.2.3" splits into 3 parts and fails here.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const uint value = parts[i].toUInt(&ok, 10);
        if (!ok || value > 255 || parts[i].isEmpty())
            return false;
        address[size_t(i)] = uint8_t(value);
    }
    return true;
}
