// Adapter descriptions and the Firebird root read through the registry interface: fixed
// contents shaped like a Windows machine's, a fake /sys tree, and this machine's /sys.
#include "app/message_boxes.h"
#include "site/registry_posix.h"

#include "support/file_bytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// GUID-style service names kept in upper case, so a lowered copy tests case-sensitive matching.
const QString kIntel = "{6A1B2C3D-0000-4E5F-9A8B-112233445566}";
const QString kRealtek = "{0F0E0D0C-1111-2222-3333-444455556666}";

} // namespace

class TestStartupRegistry : public QObject {
    Q_OBJECT
private slots:
    // Each row builds a registry from its layout and asks for the description of one device name.
    void adapterFriendlyName_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("expected");
        // layout: subkey:ServiceName:Description entries separated by '|'; '-' for a missing value.
        const QString two = "2:" + kIntel + ":Intel(R) PRO/1000 MT|7:" + kRealtek + ":Realtek PCIe GbE";
        QTest::newRow("first card") << two << "\\Device\\NPF_" + kIntel << "Intel(R) PRO/1000 MT";
        QTest::newRow("second card") << two << "\\Device\\NPF_" + kRealtek << "Realtek PCIe GbE";
        QTest::newRow("no card") << two << "\\Device\\NPF_{00000000-0000-0000-0000-000000000000}" << "";
        QTest::newRow("case-sensitive") << two << "\\Device\\NPF_" + kIntel.toLower() << "";
        // Each of eth, eth0 and et occurs in "eth0", so all three subkeys match and the one read
        // last supplies the description.
        QTest::newRow("last match wins") << "2:eth:first|3:eth0:second|4:et:third" << "eth0" << "third";
        // An empty ServiceName and a missing one ("-") both give no match.
        QTest::newRow("empty service name never matches") << "2::wrong|3:-:wrong too" << "eth0" << "";
        QTest::newRow("missing description") << "2:eth0:-" << "eth0" << "";
        QTest::newRow("no subkeys") << "" << "eth0" << "";
    }
    void adapterFriendlyName()
    {
        QFETCH(QString, layout);
        QFETCH(QString, device);
        QFETCH(QString, expected);
        FixedRegistry reg;
        reg.addKey(kNetworkCardsKey);
        for (const QString &entry : layout.split('|', Qt::SkipEmptyParts)) {
            // Fields are split on ':', so every entry needs at least three and no service name or
            // description may contain a colon; the GUIDs and model names here have none.
            const QStringList f = entry.split(':');
            const QString key = kNetworkCardsKey + '\\' + f[0];
            reg.addKey(key);
            if (f[1] != "-")
                reg.setValue(key, "ServiceName", f[1]);
            if (f[2] != "-")
                reg.setValue(key, "Description", f[2]);
        }
        QCOMPARE(AdapterFriendlyName(reg, device), expected);
    }

    // With the cards key absent the result is an empty string, not an exception.
    void noNetworkCardsKey()
    {
        FixedRegistry reg;
        reg.setValue(kFirebirdInstancesKey, "DefaultInstance", "C:\\Firebird\\");
        QCOMPARE(AdapterFriendlyName(reg, "eth0"), QString());
    }

    // Values of the wrong type, an integer ServiceName and a byte-array DefaultInstance, raise
    // MovrelError rather than being converted or ignored.
    void valueOfAnotherTypeRaises()
    {
        FixedRegistry reg;
        reg.setValue(kNetworkCardsKey + "\\2", "ServiceName", QVariant(42));
        QVERIFY_THROWS_EXCEPTION(MovrelError, AdapterFriendlyName(reg, "eth0"));
        reg.setValue(kFirebirdInstancesKey, "DefaultInstance", QVariant(QByteArray("\x01\x02")));
        QVERIFY_THROWS_EXCEPTION(MovrelError, ReadFirebirdRoot(reg));
    }

    // No key and a key without DefaultInstance both give an empty root; a present value comes back
    // unchanged, trailing backslash included.
    void firebirdRoot()
    {
        FixedRegistry reg;
        QCOMPARE(ReadFirebirdRoot(reg), QString());
        reg.addKey("SOFTWARE\\Firebird Project\\Firebird Server\\Instances");
        QCOMPARE(ReadFirebirdRoot(reg), QString()); // key without the value
        reg.setValue(kFirebirdInstancesKey, "DefaultInstance", "C:\\Program Files\\Firebird\\Firebird_3_0\\");
        QCOMPARE(ReadFirebirdRoot(reg), QString("C:\\Program Files\\Firebird\\Firebird_3_0\\"));
    }

    // A /sys tree of four interfaces, one of them with a name that contains another's.
    void linuxCards()
    {
        QTemporaryDir dir;
        const QString net = dir.filePath("net");
        // eth0 gets a PCI_ID in uevent, eth1 only a driver and modalias in uevent, eth10 only a
        // modalias file, and lo no device folder at all; each shape selects a different naming
        // case below.
        WriteAll(net + "/lo/ifindex", "1\n");
        WriteAll(net + "/eth0/ifindex", "2\n");
        WriteAll(net + "/eth0/device/uevent", "DRIVER=e1000\nPCI_CLASS=20000\nPCI_ID=8086:100E\n");
        WriteAll(net + "/eth10/ifindex", "3\n");
        WriteAll(net + "/eth10/device/modalias", "virtio:d00000001v00001AF4\n");
        WriteAll(net + "/eth1/ifindex", "4\n");
        WriteAll(net + "/eth1/device/uevent", "DRIVER=virtio_net\nMODALIAS=virtio:d00000001v00001AF4\n");
        const QString pciIds = dir.filePath("pci.ids");
        // Vendors start at the line start, devices follow one tab and subsystems two; the PCI_ID
        // 8086:100E must match the lower-case 100e entry.
        WriteAll(pciIds, "# comment\n1000  Broadcom\n\t0001  53c810\n8086  Intel Corporation\n"
                          "\t1000  82542 Gigabit Ethernet Controller (Fiber)\n"
                          "\t100e  82540EM Gigabit Ethernet Controller\n\t\t8086 001e  PRO/1000 MT Desktop\n"
                          "80ee  InnoTek\n");
        const QString root = dir.filePath("opt/firebird/");

        // The first Firebird folder and the first pci.ids candidate do not exist, so the lookups
        // must move on to the later entries.
        LinuxRegistry reg(net, {dir.filePath("missing/"), root}, {dir.filePath("none.ids"), pciIds});
        // Each subkey is an interface's ifindex, listed in the registry's own order rather than
        // numeric order; subkey 4 reads back as eth1.
        QCOMPARE(reg.subKeyNames(kNetworkCardsKey), (QStringList{"1", "2", "4", "3"}));
        // The name is followed by vendor and device from pci.ids; without a PCI_ID eth1 falls back
        // to its DRIVER, eth10 to its modalias, lo gets no detail and an unknown interface gives
        // an empty string.
        QCOMPARE(AdapterFriendlyName(reg, "eth0"), QString("eth0 (Intel Corporation 82540EM Gigabit Ethernet Controller)"));
        QCOMPARE(AdapterFriendlyName(reg, "eth1"), QString("eth1 (virtio_net)"));
        QCOMPARE(AdapterFriendlyName(reg, "eth10"), QString("eth10 (virtio:d00000001v00001AF4)"));
        QCOMPARE(AdapterFriendlyName(reg, "lo"), QString("lo"));
        QCOMPARE(AdapterFriendlyName(reg, "any"), QString());
        QCOMPARE(reg.readString(kNetworkCardsKey + "\\4", "ServiceName"), std::optional<QString>("eth1"));
        QVERIFY(!reg.keyExists(kNetworkCardsKey + "\\9"));

        // No Firebird folder yet: the key is missing; once it exists it is the root.
        QCOMPARE(ReadFirebirdRoot(reg), QString());
        QVERIFY(QDir().mkpath(root));
        // A new registry is built after the folder exists, and the root it reports is the
        // candidate path as given.
        QCOMPARE(ReadFirebirdRoot(LinuxRegistry(net, {dir.filePath("missing/"), root})), root);

        // Without the PCI database the driver and the id stand for the model.
        LinuxRegistry bare(net, {}, {});
        // With no pci.ids candidates the driver and raw PCI id replace the model, and with no
        // Firebird candidates the root is empty.
        QCOMPARE(AdapterFriendlyName(bare, "eth0"), QString("eth0 (e1000, PCI 8086:100E)"));
        QCOMPARE(ReadFirebirdRoot(bare), QString());
    }

    // This machine: every interface finds its own entry, named after itself.
    void linuxCardsOfThisMachine()
    {
        LinuxRegistry reg;
        const QStringList interfaces = QDir("/sys/class/net").entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
        if (interfaces.isEmpty())
            QSKIP("no /sys/class/net");
        QCOMPARE(reg.subKeyNames(kNetworkCardsKey).size(), interfaces.size());
        for (const QString &name : interfaces) {
            const QString friendly = AdapterFriendlyName(reg, name);
            // Accepts either the bare name or the name followed by " (" and a detail.
            QVERIFY2(friendly == name || friendly.startsWith(name + " ("), qPrintable(name + " -> " + friendly));
        }
    }
};

QTEST_GUILESS_MAIN(TestStartupRegistry)
#include "tst_startup_registry.moc"
