#pragma once
// The current hardware address of the interface behind an open capture handle.
#include <QString>
#include <array>
#include <cstdint>

struct pcap;
typedef struct pcap pcap_t;

// Returns "" and the 6 bytes on success; "Failed to get adaptor MAC" and 6 zero bytes when
// the interface has no Ethernet address (loopback, tunnels, ...) or cannot be asked.
QString GetAdapterMac(pcap_t *handle, std::array<uint8_t, 6> &mac);
