#pragma once
// The network interfaces as the capture library lists them (no privilege needed).
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

// The capture library's address family of IPv4, the same on Linux and Windows.
constexpr int kCaptureFamilyIpv4 = 2;

struct CaptureAddress {
    int family = 0;      // 2 = IPv4; other families are passed over
    int32_t ipv4 = 0;    // the address bytes as they lie in memory, read as a little-endian integer
};

struct CaptureDevice {
    QString name;
    QString description; // empty when the library gives none
    QList<CaptureAddress> addresses;
};

// The capture library's device list (pcap_findalldevs, walked, pcap_freealldevs);
// nullopt when the enumeration gives a non-zero result or the library is not bound.
std::optional<QList<CaptureDevice>> EnumerateCaptureDevices();
