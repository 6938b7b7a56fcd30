#pragma once
// The registry's answers on Linux, from /sys and the file system.
#include "site/registry.h"

#include <QList>

// The Linux answers. NetworkCards has one subkey per network interface of `netClassDir`
// (its ifindex as the name) with ServiceName = the interface name and Description = the
// interface name followed by the adapter's model in brackets where the system knows it
// ("enp3s0 (Intel Corporation 82540EM Gigabit Ethernet Controller)", "eth0 (virtio_net)"),
// else the interface name alone. Subkeys are listed shortest interface name first, so that
// when one name contains another ("eth1", "eth10") the longer one is matched last.
// Firebird Server\Instances has DefaultInstance = the first of `firebirdRoots` that is an
// existing folder, and is missing when none is. The cards are read from /sys once, on the
// first question to the object.
class LinuxRegistry : public Registry {
public:
    explicit LinuxRegistry(QString netClassDir = QStringLiteral("/sys/class/net"),
                           QStringList firebirdRoots = {QStringLiteral("/opt/firebird/")},
                           QStringList pciIdFiles = {QStringLiteral("/usr/share/misc/pci.ids"),
                                                     QStringLiteral("/usr/share/hwdata/pci.ids")});
    bool keyExists(const QString &key) const override;
    QStringList subKeyNames(const QString &key) const override;
    std::optional<QString> readString(const QString &key, const QString &name) const override;

    // The model text of one interface ("" when unknown).
    QString adapterModel(const QString &interfaceName) const;

private:
    struct Card {
        QString subKey, serviceName, description;
    };
    QList<Card> cards() const;
    std::optional<QString> firebirdRoot() const;

    QString m_netClassDir;
    QStringList m_firebirdRoots;
    QStringList m_pciIdFiles;
    mutable std::optional<QList<Card>> m_cards;
};
