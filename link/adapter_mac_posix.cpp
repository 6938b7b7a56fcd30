/*
 * Reads an interface's current Ethernet address by name with SIOCGIFHWADDR on a datagram socket,
 * using the caller's socket when given and otherwise one opened and closed within the call.
 */
#include "link/adapter_mac.h"

#include <cstring>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

QString GetAdapterMac(const QString &device, std::array<uint8_t, 6> &mac, int socketFd)
{
    mac.fill(0);
    const QString failed = QStringLiteral("Failed to get adaptor MAC");
    const QByteArray name = device.toLocal8Bit();
    // ifr_name holds IFNAMSIZ bytes including the terminator, and an embedded NUL would cut the
    // name short.
    if (name.isEmpty() || name.size() >= IFNAMSIZ || name.contains('\0'))
        return failed;
    // Any datagram socket can ask for an interface's address; it needs no capability.
    const int fd = socketFd >= 0 ? socketFd : socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failed;
    ifreq request{};
    std::memcpy(request.ifr_name, name.constData(), size_t(name.size()));
    const bool ok = ioctl(fd, SIOCGIFHWADDR, &request) == 0 && request.ifr_hwaddr.sa_family == ARPHRD_ETHER;
    if (fd != socketFd)
        ::close(fd);
    if (!ok)
        return failed;
    std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
    return QString();
}
