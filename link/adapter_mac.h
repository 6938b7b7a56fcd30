#pragma once
// The current hardware address of a network interface, asked without any privilege.
#include <QString>
#include <array>
#include <cstdint>

// Returns "" and the 6 bytes on success; "Failed to get adaptor MAC" and 6 zero bytes when
// the interface does not exist, has no Ethernet address (loopback, tunnels, ...) or cannot
// be asked. The interface is looked up in the calling thread's network namespace.
// `socketFd`, when given, is an open socket of that namespace to ask through (a session
// keeps one); otherwise one is opened for the call.
QString GetAdapterMac(const QString &device, std::array<uint8_t, 6> &mac, int socketFd = -1);
