#pragma once
// A controller's address as a session takes it: its MAC as six bytes, the IPv4 address its
// MAC gives it, and the address fb_dvs stores for it, when there is one. Read once where a
// session starts (the window's MAC and IP fields, a row of fb_dvs); the link, the raw-frame
// builder and the sender check take it as it is and never read the text again.
#include <QHostAddress>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

using MacBytes = std::array<uint8_t, 6>;
using Ipv4Bytes = std::array<uint8_t, 4>;

class ControllerAddress {
public:
    // A controller's MAC as the operator types it and fb_dvs stores it: 12 hex digits, either
    // case, no separators. Anything else (other lengths, separators, spaces, other digits) is
    // no controller's MAC and gives none.
    static std::optional<ControllerAddress> fromMacText(QStringView text);

    const MacBytes &mac() const { return m_mac; }
    // The MAC as 12 upper-case hex digits.
    QString macText() const;

    // The controller's own address: 192 followed by the last three bytes of its MAC. Raw
    // frames are addressed to it.
    Ipv4Bytes ownAddress() const;
    QHostAddress ownHostAddress() const;

    // The address the site stores for the controller (the IP field shows it when the
    // controller is picked), whose answers are the controller's as well. Taken when `text`,
    // trimmed, is an IPv4 address; anything else leaves none.
    void setStoredAddress(QStringView text);
    const QHostAddress &storedAddress() const { return m_stored; }

private:
    MacBytes m_mac{};
    QHostAddress m_stored;
};
