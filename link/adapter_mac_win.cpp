#include "link/adapter_mac.h"
#include "link/u_libpcap_win.h"

// The packet driver is asked for the adapter's current address (PacketRequest with
// OID_802_3_CURRENT_ADDRESS); `socketFd` has no use here.
QString GetAdapterMac(const QString &device, std::array<uint8_t, 6> &mac, int)
{
    if (!u_LibpCap::RequestAdapterMac(device.toLocal8Bit().constData(), mac)) {
        mac.fill(0);
        return QStringLiteral("Failed to get adaptor MAC");
    }
    return QString();
}
