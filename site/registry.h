#pragma once
// Read-only access to the few system facts the program keeps under registry keys of
// HKEY_LOCAL_MACHINE: the descriptions of the network cards and the root folder of the
// installed Firebird server. On Linux the facts come from /sys and the file system and are
// answered under the same keys, so the lookups below run unchanged.
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

extern const QString kNetworkCardsKey;      // SOFTWARE\Microsoft\Windows NT\CurrentVersion\NetworkCards
extern const QString kFirebirdInstancesKey; // \SOFTWARE\Firebird Project\Firebird Server\Instances

// A key path as compared: without leading or trailing '\', in lower case.
QString NormaliseRegistryKey(const QString &key);

class Registry {
public:
    virtual ~Registry() = default;
    // Key paths are under HKEY_LOCAL_MACHINE, separated by '\', case-insensitive; a leading
    // '\' is allowed. Nothing is ever created or written.
    virtual bool keyExists(const QString &key) const = 0;
    // The subkeys of a key in the order the registry lists them; empty when the key is missing.
    virtual QStringList subKeyNames(const QString &key) const = 0;
    // A string value; nullopt when the key or the value is missing. A value that is not a
    // string raises MovrelError.
    virtual std::optional<QString> readString(const QString &key, const QString &name) const = 0;
};

// Fixed contents: for tests, and for machines whose facts are given rather than found.
class FixedRegistry : public Registry {
public:
    // A value of another type than QString reads as a type error.
    void setValue(const QString &key, const QString &name, const QVariant &value);
    void addKey(const QString &key); // also makes every parent key exist
    bool keyExists(const QString &key) const override;
    QStringList subKeyNames(const QString &key) const override;
    std::optional<QString> readString(const QString &key, const QString &name) const override;

private:
    QStringList m_keys; // normalised, in the order added
    QMap<QString, QMap<QString, QVariant>> m_values;
};

// The system's own answers: the Windows registry under HKEY_LOCAL_MACHINE, read only, in
// its 64-bit view; on Linux a LinuxRegistry (site/registry_posix.h).
std::shared_ptr<const Registry> SystemRegistry();

// The adapter description kept for a capture device: the Description of the last
// NetworkCards subkey whose non-empty ServiceName occurs in the device name; "" when none.
QString AdapterFriendlyName(const Registry &registry, const QString &device);

// DefaultInstance of the Firebird Server\Instances key; "" when the key cannot be opened.
QString ReadFirebirdRoot(const Registry &registry);
