/*
 * Normalises key paths for comparison and implements FixedRegistry as a flat list of normalised
 * keys plus a map of values. It answers the two lookups through any Registry. A value of the wrong
 * type throws MovrelError from readString, and neither lookup catches it.
 */
#include "site/registry.h"
#include "base/movrel_error.h"

const QString kNetworkCardsKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards");
const QString kFirebirdInstancesKey = QStringLiteral("\\SOFTWARE\\Firebird Project\\Firebird Server\\Instances");

QString NormaliseRegistryKey(const QString &key)
{
    QString k = key;
    // For example, "\SOFTWARE\Firebird Project\" becomes "software\firebird project", so the
    // constant's leading '\' matches keys added without one.
    while (k.startsWith(QLatin1Char('\\')))
        k.remove(0, 1);
    while (k.endsWith(QLatin1Char('\\')))
        k.chop(1);
    return k.toLower();
}

namespace {

QString TypeError(const QString &name)
{
    return QStringLiteral("Invalid data type for '%1'").arg(name);
}

} // namespace

// ---------------------------------------------------------------------------

void FixedRegistry::addKey(const QString &key)
{
    QString k = NormaliseRegistryKey(key);
    // Walks up the path: "a\b\c" adds "a\b\c", then "a\b", then "a". Keys already present are
    // skipped, so the list keeps the order each key was first added.
    while (!k.isEmpty()) {
        if (!m_keys.contains(k))
            m_keys.append(k);
        const qsizetype cut = k.lastIndexOf(QLatin1Char('\\'));
        k = cut < 0 ? QString() : k.left(cut);
    }
}

void FixedRegistry::setValue(const QString &key, const QString &name, const QVariant &value)
{
    addKey(key);
    // Value names are lower-cased too, so both keys and names match in any case.
    m_values[NormaliseRegistryKey(key)][name.toLower()] = value;
}

bool FixedRegistry::keyExists(const QString &key) const
{
    return m_keys.contains(NormaliseRegistryKey(key));
}

QStringList FixedRegistry::subKeyNames(const QString &key) const
{
    const QString prefix = NormaliseRegistryKey(key) + QLatin1Char('\\');
    QStringList names;
    for (const QString &k : m_keys) {
        // Only direct children count: under "a", "a\b" yields "b" while "a\b\c" is skipped. For an
        // empty key the prefix is "\", which no normalised key starts with, so the list is empty.
        if (k.startsWith(prefix) && !k.mid(prefix.size()).contains(QLatin1Char('\\')))
            names.append(k.mid(prefix.size()));
    }
    return names;
}

std::optional<QString> FixedRegistry::readString(const QString &key, const QString &name) const
{
    const auto values = m_values.constFind(NormaliseRegistryKey(key));
    if (values == m_values.constEnd())
        return std::nullopt;
    const auto value = values->constFind(name.toLower());
    if (value == values->constEnd())
        return std::nullopt;
    // Any stored type other than QString, an int for example, throws rather than converting.
    if (value->typeId() != QMetaType::QString)
        throw MovrelError(TypeError(name));
    return value->toString();
}

// ---------------------------------------------------------------------------

QString AdapterFriendlyName(const Registry &registry, const QString &device)
{
    if (!registry.keyExists(kNetworkCardsKey))
        return QString();
    const QStringList subKeys = registry.subKeyNames(kNetworkCardsKey);
    QString result;
    // There is no break, so a later matching subkey overwrites an earlier one; the ServiceName
    // match is case-sensitive.
    for (const QString &k : subKeys) {
        const QString key = kNetworkCardsKey + QLatin1Char('\\') + k;
        if (!registry.keyExists(key))
            continue;
        const QString serviceName = registry.readString(key, QStringLiteral("ServiceName")).value_or(QString());
        if (!serviceName.isEmpty() && device.contains(serviceName, Qt::CaseSensitive))
            result = registry.readString(key, QStringLiteral("Description")).value_or(QString());
    }
    return result;
}

QString ReadFirebirdRoot(const Registry &registry)
{
    if (!registry.keyExists(kFirebirdInstancesKey))
        return QString();
    // A key without DefaultInstance also gives "".
    return registry.readString(kFirebirdInstancesKey, QStringLiteral("DefaultInstance")).value_or(QString());
}
