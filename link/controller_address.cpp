/*
 * Parses and formats a controller's MAC text, derives the controller's own IPv4 address from the
 * MAC's last three bytes, and keeps a stored address only when it parses as IPv4.
 */
#include "link/controller_address.h"
#include "link/hex.h"

std::optional<ControllerAddress> ControllerAddress::fromMacText(QStringView text)
{
    if (text.size() != 2 * qsizetype(MacBytes().size()))
        return std::nullopt;
    // Checked up front because a bad digit would otherwise pass through HexPairToByte and the
    // uint8_t cast as a wrong byte, with no error.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f')))
            return std::nullopt;
    }
    ControllerAddress address;
    for (size_t i = 0; i < address.m_mac.size(); ++i)
        address.m_mac[i] = uint8_t(HexPairToByte(text.sliced(qsizetype(2 * i), 2)));
    return address;
}

QString ControllerAddress::macText() const
{
    QString text;
    text.reserve(2 * qsizetype(m_mac.size()));
    for (uint8_t b : m_mac)
        text += FormatHex(int32_t(b), 2);
    return text;
}

Ipv4Bytes ControllerAddress::ownAddress() const
{
    // MAC 001122AABBCC gives 192.170.187.204.
    return {0xC0, m_mac[3], m_mac[4], m_mac[5]};
}

QHostAddress ControllerAddress::ownHostAddress() const
{
    const Ipv4Bytes a = ownAddress();
    // Packed most significant byte first, the order QHostAddress's quint32 constructor expects.
    return QHostAddress((quint32(a[0]) << 24) | (quint32(a[1]) << 16) | (quint32(a[2]) << 8) | quint32(a[3]));
}

void ControllerAddress::setStoredAddress(QStringView text)
{
    const QHostAddress stored(text.trimmed().toString());
    // Text that is not IPv4, IPv6 included, clears any earlier stored address.
    m_stored = stored.protocol() == QAbstractSocket::IPv4Protocol ? stored : QHostAddress();
}
