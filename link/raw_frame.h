#pragma once
// The hand-built Ethernet frame of MacMode: Ethernet, IPv4 and UDP headers around a
// command packet, addressed to the controller's MAC and to port 7715. Pure: no sockets,
// no widgets, no state of its own.
#include "link/controller_address.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

constexpr int kRawFrameMaxSize = 1001;
constexpr int kRawFrameHeaderSize = 42;
constexpr int kRawFrameMaxPayload = kRawFrameMaxSize - kRawFrameHeaderSize; // 959

// One frame, by value: its bytes from byte 0, zeros after them.
struct RawFrame {
    std::array<uint8_t, kRawFrameMaxSize> bytes{};
    int size = 0; // 0 when nothing was built

    const uint8_t *data() const { return bytes.data(); }
    QByteArray toByteArray() const { return QByteArray(reinterpret_cast<const char *>(bytes.data()), size); }
};

// The frame for `payload` (hex text; a last odd character is ignored) from the adapter
// (`adapterMac`, `adapterAddress`) to `controller`: 42 + payload bytes, to the controller's
// MAC and its own IPv4 address (192 followed by the MAC's last three bytes).
// A payload of more than 959 bytes does not fit: the frame comes back empty (size 0).
RawFrame BuildRawFrame(const ControllerAddress &controller, const MacBytes &adapterMac, const Ipv4Bytes &adapterAddress,
                       QStringView payload);

// "a.b.c.d" with four decimal parts of 0..255; false for anything else.
bool ParseDottedIpv4(const QString &text, Ipv4Bytes &address);
