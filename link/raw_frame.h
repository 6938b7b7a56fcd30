#pragma once
// The hand-built Ethernet frame of MacMode: Ethernet, IPv4 and UDP headers around a
// command packet, addressed to the controller's MAC and to port 7715. Pure: no sockets,
// no widgets.
#include <QString>
#include <array>
#include <cstdint>

constexpr int kRawFrameBufferSize = 1001;
constexpr int kRawFrameHeaderSize = 42;
constexpr int kRawFrameMaxPayload = kRawFrameBufferSize - kRawFrameHeaderSize; // 959

// Every frame is built here from byte 0 and sent from here; it keeps the last frame.
extern uint8_t RawFrameBuffer[kRawFrameBufferSize];

// Lays out the frame for `payload` (hex text; a last odd character is ignored) in
// RawFrameBuffer and returns its length, 42 + payload bytes. The IPv4 destination is
// 192 followed by the controller MAC's last three bytes.
// A payload of more than 959 bytes does not fit: nothing is written and 0 is returned.
int BuildRawFrame(QStringView controllerMac, QStringView adapterMac, const std::array<uint8_t, 4> &adapterAddress,
                  QStringView payload);

// The IPv4 destination of the frame that BuildRawFrame makes for this MAC text.
std::array<uint8_t, 4> RawFrameDestination(QStringView controllerMac);

// "a.b.c.d" with four decimal parts of 0..255; false for anything else.
bool ParseDottedIpv4(const QString &text, std::array<uint8_t, 4> &address);
