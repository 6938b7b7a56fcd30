/*
 * Walks the capture library's device list into Qt values, copying each device's name, description
 * and addresses, and then frees the list. Only IPv4 addresses get their bytes decoded; other
 * families keep just their family number.
 */
#include "link/capture_devices.h"
#include "link/u_libpcap.h"

#include <cstring>

std::optional<QList<CaptureDevice>> EnumerateCaptureDevices()
{
    pcap_if_t *list = nullptr;
    if (u_LibpCap::FindAllDevs(&list, u_LibpCap::CaptureErrorBuffer) != 0)
        return std::nullopt;
    QList<CaptureDevice> devices;
    for (const pcap_if_t *dev = list; dev; dev = dev->next) {
        CaptureDevice d;
        // A null name or description from the library becomes an empty string.
        d.name = QString::fromLocal8Bit(dev->name ? dev->name : "");
        d.description = QString::fromLocal8Bit(dev->description ? dev->description : "");
        for (const pcap_addr_t *a = dev->addresses; a; a = a->next) {
            // Entries without an address are skipped, so they never appear in addresses.
            if (!a->addr)
                continue;
            CaptureAddress address;
            address.family = a->addr->sa_family;
            if (address.family == kCaptureFamilyIpv4) {
                // sockaddr_in: family (2 bytes), port (2 bytes), then the address as it goes on the wire.
                unsigned char b[4];
                memcpy(b, reinterpret_cast<const unsigned char *>(a->addr) + 4, 4);
                address.ipv4 = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
            }
            d.addresses.append(address);
        }
        devices.append(d);
    }
    u_LibpCap::FreeAllDevs(list);
    return devices;
}
