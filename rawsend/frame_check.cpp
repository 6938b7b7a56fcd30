/*
 * Checks a hex-decoded frame one layer at a time and returns the first failure as a fixed string,
 * or nullptr when every check passes. The layers are frame length, Ethernet source and type, the
 * IPv4 header and its checksum, UDP ports, length and checksum, and then the command payload.
 * get16, addWords and fold supply the big-endian reads and the ones'-complement arithmetic that
 * the IPv4 and UDP checks share.
 */
#include "frame_check.h"

#include <cstring>

namespace rawsend {
namespace {

// 14 bytes of Ethernet, 20 of IPv4 without options and 8 of UDP; the command payload starts at
// this offset.
constexpr size_t kHeaderSize = 42;
constexpr uint16_t kSourcePort = 7712;
constexpr uint16_t kControllerPort = 7715;

uint16_t get16(const uint8_t *at)
{
    return uint16_t((at[0] << 8) | at[1]);
}

// RFC 1071 sum of big-endian 16-bit words; an odd last byte is padded with zero.
uint32_t addWords(uint32_t sum, const uint8_t *data, size_t length)
{
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += get16(data + i);
    if (length % 2)
        sum += uint32_t(data[length - 1]) << 8;
    return sum;
}

// Carries are folded back until the sum fits 16 bits, then complemented. A header summed together
// with its correct stored checksum gives 0xFFFF, so the result is 0; for example, 0x1FFFE folds to
// 0xFFFF and yields 0.
uint16_t fold(uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFFu) + (sum >> 16);
    return uint16_t(0xFFFFu - sum);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// n is 6 or 8 here because CheckFrame allows only those lengths. The byte-sum of all n bytes,
// checksum byte included, must be 0 modulo 256. For 23 00 06 CC 00 CS the other bytes add to 0xF5,
// so CS must be 0x0B.
const char *checkPayload(const uint8_t *p, size_t n)
{
    if (n < 6 || p[0] != 0x23)
        return "payload is not a command packet";
    // Bytes 1 and 2 carry the packet's own length, which must equal the payload actually present.
    if (get16(p + 1) != n)
        return "command packet length does not match";
    if (p[3] == 0xDA) {
        if (n != 8 || p[4] != 0x00)
            return "read-page command of the wrong form";
    } else if (p[3] == 0xCC) {
        if (n != 6 || p[4] != 0x00)
            return "test-signal command of the wrong form";
    } else {
        return "command is neither read-page nor test-signal";
    }
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum = uint8_t(sum + p[i]);
    if (sum != 0)
        return "command packet checksum is wrong";
    return nullptr;
}

} // namespace

const char *CheckFrame(const uint8_t *f, size_t length, const Interface &device)
{
    // Only two frame sizes pass: 48 bytes for the test-signal payload and 50 for read-page.
    if (length != kHeaderSize + 6 && length != kHeaderSize + 8)
        return "wrong frame length";
    const size_t n = length - kHeaderSize;
    if (!device.haveMac || std::memcmp(f + 6, device.mac.data(), 6) != 0)
        return "Ethernet source is not this interface";
    if (get16(f + 12) != 0x0800)
        return "not IPv4";

    const uint8_t *ip = f + 14;
    // Total length 28 + n covers the 20-byte IPv4 header, the 8-byte UDP header and the payload.
    if (ip[0] != 0x45 || ip[1] != 0x00 || get16(ip + 2) != 28 + n || get16(ip + 4) != 0xEE19 || get16(ip + 6) != 0
        || ip[8] != 0x80)
        return "IPv4 header of the wrong form";
    if (ip[9] != 0x11)
        return "not UDP";
    // The stored checksum is summed along with the rest of the header, so a correct header folds
    // to 0.
    if (fold(addWords(0, ip, 20)) != 0)
        return "IPv4 header checksum is wrong";
    bool ownSource = false;
    for (const auto &a : device.addresses)
        ownSource = ownSource || std::memcmp(ip + 12, a.data(), 4) == 0;
    if (!ownSource)
        return "IPv4 source is not an address of this interface";
    // The destination's first octet must be 0xC0, and its other three octets must equal bytes 3 to
    // 5 of the Ethernet destination.
    if (ip[16] != 0xC0 || std::memcmp(ip + 17, f + 3, 3) != 0)
        return "IPv4 destination does not belong to the controller's MAC";

    const uint8_t *udp = f + 34;
    if (get16(udp) != kSourcePort)
        return "UDP source port is not 7712";
    if (get16(udp + 2) != kControllerPort)
        return "UDP destination port is not 7715";
    if (get16(udp + 4) != 8 + n)
        return "UDP length does not match";

    // The checksum the program stores: the pseudo-header, the UDP header with its checksum
    // field at 0, and the payload (0 is stored as 0).
    uint32_t sum = addWords(0, ip + 12, 8);
    // Completes the pseudo-header: the protocol number 17 plus the UDP length. The addWords call
    // above covered the source and destination addresses.
    sum += 0x11 + uint32_t(8 + n);
    // The checksum field at udp + 6 is left out, which counts it as zero.
    sum += get16(udp) + get16(udp + 2) + get16(udp + 4);
    sum = addWords(sum, f + kHeaderSize, n);
    if (fold(sum) != get16(udp + 6))
        return "UDP checksum is wrong";

    return checkPayload(f + kHeaderSize, n);
}

// bytes is cleared first. After a bad digit it may still hold the bytes decoded before that digit.
bool ParseHexLine(const char *text, size_t length, std::vector<uint8_t> &bytes)
{
    bytes.clear();
    if (length == 0 || length % 2)
        return false;
    bytes.reserve(length / 2);
    for (size_t i = 0; i < length; i += 2) {
        const int hi = hexDigit(text[i]);
        const int lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // For example, "4a" gives hi 4 and lo 10, so 0x4A.
        bytes.push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

} // namespace rawsend
