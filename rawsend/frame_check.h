#pragma once
// What movrel-rawsend agrees to send: exactly the frames the program builds for the
// controller, and nothing else. Pure: no sockets, no library.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rawsend {

// The interface the helper sends on: its hardware address and its IPv4 addresses.
struct Interface {
    bool haveMac = false;
    std::array<uint8_t, 6> mac{};
    std::vector<std::array<uint8_t, 4>> addresses;
};

// nullptr when `frame` is one the program builds: Ethernet II from the interface's own
// address, IPv4 (header 0x45, no options, identification 0xEE19, not fragmented, TTL 128)
// from one of the interface's addresses to 192 followed by the last three bytes of the
// Ethernet destination, UDP from port 7712 to port 7715, both checksums right, and as
// payload a whole CommandPacket of the read-page command (23 00 08 DA 00 AH AL CS) or the
// test-signal command (23 00 06 CC 00 CS), with its checksum byte, and not one byte more.
// Otherwise a short reason in words.
const char *CheckFrame(const uint8_t *frame, size_t length, const Interface &device);

// Hex text (either case, no separators) to bytes; false for anything else, an empty text
// and an odd number of digits included.
bool ParseHexLine(const char *text, size_t length, std::vector<uint8_t> &bytes);

} // namespace rawsend
