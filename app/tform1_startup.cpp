#include "app/startup.h"
#include "app/message_boxes.h"
#include "site/registry.h"
#include "site/settings_ini.h"
#include "site/site_startup.h"
#include "app/tform1.h"
#include "link/hex.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <cstring>
#include <netinet/in.h>

namespace {
const QString kNoInterfaces = QStringLiteral("Сетевые интерфейсы не найдены. Приложение будет закрыто.");
const QString kMain = QStringLiteral("main");
const QString kInterface = QStringLiteral("interface");
} // namespace

// Start-up steps 1-6: one ComboBox1 row per IPv4 address of each capture device, the default
// choice and the one settings.ini names. False when the capture library lists no devices.
bool TForm1::fillInterfaceRows(const Registry &reg, const QString &ini)
{
    const std::optional<QList<CaptureDevice>> devices =
        captureDeviceSource ? captureDeviceSource() : EnumerateCaptureDevices();
    if (!devices)
        return false;

    // 2. One row per IPv4 address of each device.
    ComboBox1->clear();
    for (const CaptureDevice &dev : *devices) {
        for (const CaptureAddress &address : dev.addresses) {
            if (address.family != AF_INET)
                continue;
            const QString name = TrimControl(dev.name);
            ComboBox2.append(name);
            const QString friendly = AdapterFriendlyName(reg, name);
            const QString dotted = IntToDottedIp(address.ipv4);
            ComboBox3.append(dotted);
            ComboBox1->addItem(QLatin1Char('[') + dotted + QStringLiteral("] ")
                               + (friendly.isEmpty() ? TrimControl(dev.description) : friendly));
        }
    }
    // 3. The device list is released by EnumerateCaptureDevices.

    // 4. Default choice: the first row whose address does not start with 0.
    if (ComboBox1->count() > 0) {
        ComboBox1->setCurrentIndex(0);
        for (int i = 0; i < ComboBox1->count(); ++i) {
            const QString row = ComboBox1->itemText(i);
            if (row.size() < 2 || row.at(1) != QLatin1Char('0')) {
                ComboBox1->setCurrentIndex(i);
                break;
            }
        }
    }

    // 5. The interface chosen last time; the last equal row wins.
    const QString saved = ReadSetting(ini, kMain, kInterface, QString());
    if (!saved.isEmpty()) {
        for (int i = 0; i < ComboBox2.size(); ++i) {
            if (ComboBox2.at(i) == saved)
                ComboBox1->setCurrentIndex(i);
        }
    } else {
        const int chosen = ComboBox1->currentIndex();
        WriteSetting(ini, kMain, kInterface, chosen >= 0 ? ComboBox2.value(chosen) : QString());
    }

    // 6.
    SelectedAdapterIndex = ComboBox1->currentIndex();
    return true;
}

// Start-up sequence: interface list, settings.ini, client library, database, controllers.
// A stop shows its box and leaves; any other error ends the sequence at its step, goes to
// the generic error report, and the window opens with what was set up.
void TForm1::FormCreate()
{
    RunHandler(this, [this] {
        const QString ini = SettingsFilePath(m_exeFolder);
        auto stop = [this](const QString &message) {
            ShowError(this, message);
            m_startupStopped = true;
        };

        // Another copy runs from this folder: it owns settings.ini, the port and the database.
        if (anotherCopyRunning())
            return stop(AnotherCopyText(QDir::toNativeSeparators(m_exeFolder)));

        // 1-6. Network interfaces through the capture library, the interface chosen.
        std::shared_ptr<const Registry> reg = registry;
        if (!reg)
            reg = std::make_shared<LinuxRegistry>();
        if (!fillInterfaceRows(*reg, ini))
            return stop(kNoInterfaces);

        // 7.
        if (!QFileInfo(ini).isFile())
            return stop(NoSettingsText());

        // 8-11. Client library, database folder, password, connection.
        if (!connectDatabase(ini, *reg)) {
            m_startupStopped = true;
            return;
        }
        // 12-13. Controllers.
        listControllers();
    });
}

// Stores the chosen interface in settings.ini, only when it is not stored already: an
// installed settings.ini that the operator may not change is then not written at every close.
void TForm1::FormClose()
{
    if (anotherCopyRunning())
        return; // the copy that holds the folder owns its settings
    const int chosen = ComboBox1->currentIndex();
    const QString device = chosen >= 0 ? ComboBox2.value(chosen) : QString();
    const QString ini = SettingsFilePath(m_exeFolder);
    const QString stored = ReadSetting(ini, kMain, kInterface, QString());
    if (stored.isNull() || stored != device)
        WriteSetting(ini, kMain, kInterface, device);
}
