#include "site/registry.h"
#include "base/movrel_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

const QString kNetworkCardsKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards");
const QString kFirebirdInstancesKey = QStringLiteral("\\SOFTWARE\\Firebird Project\\Firebird Server\\Instances");

namespace {

QString NormaliseKey(const QString &key)
{
    QString k = key;
    while (k.startsWith(QLatin1Char('\\')))
        k.remove(0, 1);
    while (k.endsWith(QLatin1Char('\\')))
        k.chop(1);
    return k.toLower();
}

QString TypeError(const QString &name)
{
    return QStringLiteral("Invalid data type for '%1'").arg(name);
}

QByteArray ReadSmallFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.read(64 * 1024);
}

QString UeventValue(const QByteArray &uevent, const char *name)
{
    const QByteArray prefix = QByteArray(name) + '=';
    for (const QByteArray &line : uevent.split('\n')) {
        if (line.startsWith(prefix))
            return QString::fromUtf8(line.mid(prefix.size())).trimmed();
    }
    return QString();
}

// Vendor and device names of a PCI id from the pci.ids database, "" when not listed.
QString PciName(const QString &pciIdsFile, const QString &vendorId, const QString &deviceId)
{
    QFile f(pciIdsFile);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray vendor = vendorId.toLower().toLatin1();
    const QByteArray device = deviceId.toLower().toLatin1();
    QString vendorName;
    bool inVendor = false;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue;
        if (line[0] != '\t') {
            if (inVendor)
                break;
            if (line.startsWith(vendor + "  ")) {
                inVendor = true;
                vendorName = QString::fromUtf8(line.mid(vendor.size())).trimmed();
            }
            continue;
        }
        if (inVendor && line.size() > 1 && line[1] != '\t' && line.mid(1).startsWith(device + "  "))
            return vendorName + QLatin1Char(' ') + QString::fromUtf8(line.mid(1 + device.size())).trimmed();
    }
    return vendorName;
}

} // namespace

// ---------------------------------------------------------------------------

void FixedRegistry::addKey(const QString &key)
{
    QString k = NormaliseKey(key);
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
    m_values[NormaliseKey(key)][name.toLower()] = value;
}

bool FixedRegistry::keyExists(const QString &key) const
{
    return m_keys.contains(NormaliseKey(key));
}

QStringList FixedRegistry::subKeyNames(const QString &key) const
{
    const QString prefix = NormaliseKey(key) + QLatin1Char('\\');
    QStringList names;
    for (const QString &k : m_keys) {
        if (k.startsWith(prefix) && !k.mid(prefix.size()).contains(QLatin1Char('\\')))
            names.append(k.mid(prefix.size()));
    }
    return names;
}

std::optional<QString> FixedRegistry::readString(const QString &key, const QString &name) const
{
    const auto values = m_values.constFind(NormaliseKey(key));
    if (values == m_values.constEnd())
        return std::nullopt;
    const auto value = values->constFind(name.toLower());
    if (value == values->constEnd())
        return std::nullopt;
    if (value->typeId() != QMetaType::QString)
        throw MovrelError(TypeError(name));
    return value->toString();
}

// ---------------------------------------------------------------------------

LinuxRegistry::LinuxRegistry(QString netClassDir, QStringList firebirdRoots, QStringList pciIdFiles)
    : m_netClassDir(std::move(netClassDir)), m_firebirdRoots(std::move(firebirdRoots)),
      m_pciIdFiles(std::move(pciIdFiles))
{
}

QString LinuxRegistry::adapterModel(const QString &interfaceName) const
{
    const QString device = m_netClassDir + QLatin1Char('/') + interfaceName + QStringLiteral("/device/");
    const QByteArray uevent = ReadSmallFile(device + QStringLiteral("uevent"));
    const QString driver = UeventValue(uevent, "DRIVER");
    const QString pciId = UeventValue(uevent, "PCI_ID"); // "8086:100E"
    if (!pciId.isEmpty()) {
        const QStringList ids = pciId.split(QLatin1Char(':'));
        if (ids.size() == 2) {
            for (const QString &file : m_pciIdFiles) {
                const QString name = PciName(file, ids[0], ids[1]);
                if (!name.isEmpty())
                    return name;
            }
        }
        return driver.isEmpty() ? QStringLiteral("PCI %1").arg(pciId) : QStringLiteral("%1, PCI %2").arg(driver, pciId);
    }
    if (!driver.isEmpty())
        return driver;
    return QString::fromUtf8(ReadSmallFile(device + QStringLiteral("modalias"))).trimmed();
}

QList<LinuxRegistry::Card> LinuxRegistry::cards() const
{
    if (m_cards)
        return *m_cards;
    QStringList names = QDir(m_netClassDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    QList<Card> result;
    for (const QString &name : names) {
        Card c;
        c.serviceName = name;
        const QString model = adapterModel(name);
        c.description = model.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, model);
        bool ok = false;
        const int index = QString::fromLatin1(ReadSmallFile(m_netClassDir + QLatin1Char('/') + name
                                                            + QStringLiteral("/ifindex")))
                              .trimmed()
                              .toInt(&ok);
        c.subKey = ok ? QString::number(index) : name;
        result.append(c);
    }
    m_cards = result;
    return result;
}

std::optional<QString> LinuxRegistry::firebirdRoot() const
{
    for (const QString &root : m_firebirdRoots) {
        if (QFileInfo(root).isDir())
            return root;
    }
    return std::nullopt;
}

bool LinuxRegistry::keyExists(const QString &key) const
{
    const QString k = NormaliseKey(key);
    if (k == NormaliseKey(kNetworkCardsKey))
        return QFileInfo(m_netClassDir).isDir();
    if (k == NormaliseKey(kFirebirdInstancesKey))
        return firebirdRoot().has_value();
    const QString cardsPrefix = NormaliseKey(kNetworkCardsKey) + QLatin1Char('\\');
    if (k.startsWith(cardsPrefix)) {
        const QString sub = k.mid(cardsPrefix.size());
        const QList<Card> all = cards();
        return std::any_of(all.begin(), all.end(), [&](const Card &c) { return c.subKey.toLower() == sub; });
    }
    return false;
}

QStringList LinuxRegistry::subKeyNames(const QString &key) const
{
    QStringList names;
    if (NormaliseKey(key) == NormaliseKey(kNetworkCardsKey)) {
        for (const Card &c : cards())
            names.append(c.subKey);
    }
    return names;
}

std::optional<QString> LinuxRegistry::readString(const QString &key, const QString &name) const
{
    const QString k = NormaliseKey(key);
    const QString n = name.toLower();
    if (k == NormaliseKey(kFirebirdInstancesKey)) {
        if (n == QLatin1String("defaultinstance"))
            return firebirdRoot();
        return std::nullopt;
    }
    const QString cardsPrefix = NormaliseKey(kNetworkCardsKey) + QLatin1Char('\\');
    if (k.startsWith(cardsPrefix)) {
        const QString sub = k.mid(cardsPrefix.size());
        for (const Card &c : cards()) {
            if (c.subKey.toLower() != sub)
                continue;
            if (n == QLatin1String("servicename"))
                return c.serviceName;
            if (n == QLatin1String("description"))
                return c.description;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------

QString AdapterFriendlyName(const Registry &registry, const QString &device)
{
    if (!registry.keyExists(kNetworkCardsKey))
        return QString();
    const QStringList subKeys = registry.subKeyNames(kNetworkCardsKey);
    QString result;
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
    return registry.readString(kFirebirdInstancesKey, QStringLiteral("DefaultInstance")).value_or(QString());
}
