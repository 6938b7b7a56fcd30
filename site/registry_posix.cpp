/*
 * Answers registry questions on Linux from files rather than a real registry: the NetworkCards key
 * and its subkeys come from the interface folders under `m_netClassDir`, and Firebird
 * Server\Instances comes from the first existing folder in `m_firebirdRoots`. `keyExists`,
 * `subKeyNames` and `readString` compare the normalised key against the two known keys and send
 * each case to `cards()` or `firebirdRoot()`. `cards()` reads every interface once, builds its
 * description through `adapterModel`, and keeps the list in the mutable `m_cards`. `adapterModel`
 * reads the device's uevent file, then looks its PCI id up in the pci.ids files.
 */
#include "site/registry_posix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

// Reads at most the first 64 KiB. A file that cannot be opened gives an empty array, the same as
// an empty file.
QByteArray ReadSmallFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.read(64 * 1024);
}

// The '=' in the prefix stops "DRIVER" from matching a line like "DRIVER_X=...". Only the first
// matching line counts. A missing name gives a null text, so `isEmpty()` covers both absent and
// blank values.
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
        // Vendor lines start at column 0 and device lines with one tab. Once the wanted vendor has
        // been found, the next vendor line ends the search.
        if (line[0] != '\t') {
            if (inVendor)
                break;
            if (line.startsWith(vendor + "  ")) {
                inVendor = true;
                vendorName = QString::fromUtf8(line.mid(vendor.size())).trimmed();
            }
            continue;
        }
        // A second tab marks a subsystem line, which is skipped. For example, "\t100e  82540EM
        // Gigabit Ethernet Controller" under vendor 8086 gives "Intel Corporation 82540EM Gigabit
        // Ethernet Controller".
        if (inVendor && line.size() > 1 && line[1] != '\t' && line.mid(1).startsWith(device + "  "))
            return vendorName + QLatin1Char(' ') + QString::fromUtf8(line.mid(1 + device.size())).trimmed();
    }
    // Reached when the device is not listed: this is the vendor name alone, or "" when the vendor
    // was not found either.
    return vendorName;
}

} // namespace

std::shared_ptr<const Registry> SystemRegistry()
{
    return std::make_shared<LinuxRegistry>();
}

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
            // The first file that yields any name wins, even if it holds only the vendor name.
            for (const QString &file : m_pciIdFiles) {
                const QString name = PciName(file, ids[0], ids[1]);
                if (!name.isEmpty())
                    return name;
            }
        }
        // With no name found, driver "e1000" and PCI_ID "8086:100E" give "e1000, PCI 8086:100E". A
        // PCI_ID without exactly one ':' also ends here.
        return driver.isEmpty() ? QStringLiteral("PCI %1").arg(pciId) : QStringLiteral("%1, PCI %2").arg(driver, pciId);
    }
    if (!driver.isEmpty())
        return driver;
    // With no PCI_ID and no DRIVER, which includes an unreadable uevent, the trimmed modalias is
    // used. It is "" when that file is missing too.
    return QString::fromUtf8(ReadSmallFile(device + QStringLiteral("modalias"))).trimmed();
}

QList<LinuxRegistry::Card> LinuxRegistry::cards() const
{
    // After the first call the list is never reread, so interfaces added or removed later are not
    // seen by this object.
    if (m_cards)
        return *m_cards;
    QStringList names = QDir(m_netClassDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    // Sorts shorter names first and breaks ties alphabetically, so "eth2" comes before "eth10"
    // where a plain sort would put "eth10" first.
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
        // The subkey is the interface index, e.g. "2". When ifindex is missing or not a number,
        // the interface name takes its place.
        c.subKey = ok ? QString::number(index) : name;
        result.append(c);
    }
    m_cards = result;
    return result;
}

std::optional<QString> LinuxRegistry::firebirdRoot() const
{
    // Roots are tried in list order, and only an existing directory counts.
    for (const QString &root : m_firebirdRoots) {
        if (QFileInfo(root).isDir())
            return root;
    }
    return std::nullopt;
}

bool LinuxRegistry::keyExists(const QString &key) const
{
    const QString k = NormaliseRegistryKey(key);
    if (k == NormaliseRegistryKey(kNetworkCardsKey))
        return QFileInfo(m_netClassDir).isDir();
    if (k == NormaliseRegistryKey(kFirebirdInstancesKey))
        return firebirdRoot().has_value();
    const QString cardsPrefix = NormaliseRegistryKey(kNetworkCardsKey) + QLatin1Char('\\');
    if (k.startsWith(cardsPrefix)) {
        const QString sub = k.mid(cardsPrefix.size());
        const QList<Card> all = cards();
        // A subkey exists only if some card's lower-cased subKey equals the key text after the
        // prefix.
        return std::any_of(all.begin(), all.end(), [&](const Card &c) { return c.subKey.toLower() == sub; });
    }
    return false;
}

QStringList LinuxRegistry::subKeyNames(const QString &key) const
{
    QStringList names;
    // Only NetworkCards has subkeys; every other key gives an empty list.
    if (NormaliseRegistryKey(key) == NormaliseRegistryKey(kNetworkCardsKey)) {
        for (const Card &c : cards())
            names.append(c.subKey);
    }
    return names;
}

std::optional<QString> LinuxRegistry::readString(const QString &key, const QString &name) const
{
    const QString k = NormaliseRegistryKey(key);
    const QString n = name.toLower();
    if (k == NormaliseRegistryKey(kFirebirdInstancesKey)) {
        if (n == QLatin1String("defaultinstance"))
            return firebirdRoot();
        return std::nullopt;
    }
    const QString cardsPrefix = NormaliseRegistryKey(kNetworkCardsKey) + QLatin1Char('\\');
    if (k.startsWith(cardsPrefix)) {
        const QString sub = k.mid(cardsPrefix.size());
        for (const Card &c : cards()) {
            if (c.subKey.toLower() != sub)
                continue;
            if (n == QLatin1String("servicename"))
                return c.serviceName;
            if (n == QLatin1String("description"))
                return c.description;
            // The first card whose subKey matches decides the answer, so an unknown value name
            // returns nullopt without trying later cards.
            return std::nullopt;
        }
    }
    return std::nullopt;
}
