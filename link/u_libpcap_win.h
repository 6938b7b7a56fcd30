#pragma once
// What the Windows build asks of the capture libraries beyond u_LibpCap's bindings: the
// interface opened for sending and the adapter's MAC through "Packet.dll". The program
// sends its frames itself there; the capture driver's own install option decides who may.
#include "link/u_libpcap.h"

#include <array>
#include <cstdint>

namespace u_LibpCap {

// pcap_open(device, 100, promiscuous off, 1000 ms, no remote authentication); nullptr on any
// failure, also when the entry point is missing.
pcap_t *OpenDevice(const char *device, char *errorBuffer);
// pcap_sendpacket; -1 when unbound. Close() releases the handle.
int SendFrame(pcap_t *handle, const unsigned char *frame, int length);

// The adapter's current MAC by PacketRequest(OID_802_3_CURRENT_ADDRESS) on the packet
// driver's adapter object of `device` (PacketOpenAdapter). False when Packet.dll or an
// entry point is missing or the driver refuses.
bool RequestAdapterMac(const char *device, std::array<uint8_t, 6> &mac);

} // namespace u_LibpCap
