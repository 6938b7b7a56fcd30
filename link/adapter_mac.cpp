#include "link/adapter_mac.h"
#include "link/u_libpcap.h"

#include <cstring>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

QString GetAdapterMac(pcap_t *handle, std::array<uint8_t, 6> &mac)
{
    mac.fill(0);
    const QString failed = QStringLiteral("Failed to get adaptor MAC");
    if (!handle || !u_LibpCap::Pcap.pcap_fileno)
        return failed;
    const int fd = u_LibpCap::Pcap.pcap_fileno(handle);
    if (fd < 0)
        return failed;

    // The handle's packet socket is bound to its interface: its index names the device,
    // and asking through the same socket stays in the socket's network namespace.
    sockaddr_ll link{};
    socklen_t length = sizeof link;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&link), &length) != 0 || link.sll_family != AF_PACKET)
        return failed;
    ifreq request{};
    request.ifr_ifindex = link.sll_ifindex;
    if (ioctl(fd, SIOCGIFNAME, &request) != 0)
        return failed;
    if (ioctl(fd, SIOCGIFHWADDR, &request) != 0 || request.ifr_hwaddr.sa_family != ARPHRD_ETHER)
        return failed;
    std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
    return QString();
}
