#include "app/startup.h"
#include "app/errors.h"
#include "app/fb_client.h"
#include "app/registry.h"
#include "app/settings_ini.h"
#include "app/tform1.h"
#include "link/hex.h"
#include "link/u_libpcap.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QSignalBlocker>
#include <cstring>
#include <netinet/in.h>

#ifndef MOVREL_DEFAULT_DB_PASS
#error "MOVREL_DEFAULT_DB_PASS must be set by the build"
#endif

namespace {
const QString kNoInterfaces = QStringLiteral("Сетевые интерфейсы не найдены. Приложение будет закрыто.");
const QString kNoSettings = QStringLiteral("Файл настроек не найден. Приложение будет закрыто.");
const QString kNoClientLibrary = QStringLiteral("Библиотека libfbclient.so не найдена. Приложение будет закрыто.");
const QString kNoDatabase = QStringLiteral("Невозможно соединиться с базой данных. Приложение будет закрыто.");
const QString kAnotherCopy = QStringLiteral("Программа уже запущена из этой папки (%1). Приложение будет закрыто.");
const QString kMain = QStringLiteral("main");
const QString kInterface = QStringLiteral("interface");
const QString kDbPath = QStringLiteral("DB_path");
const QString kDbPass = QStringLiteral("DB_pass");
} // namespace

QString TrimControl(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text.at(begin).unicode() <= u' ')
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= u' ')
        --end;
    return text.mid(begin, end - begin);
}

std::optional<QList<CaptureDevice>> EnumerateCaptureDevices()
{
    pcap_if_t *list = nullptr;
    if (u_LibpCap::FindAllDevs(&list, u_LibpCap::CaptureErrorBuffer) != 0)
        return std::nullopt;
    QList<CaptureDevice> devices;
    for (const pcap_if_t *dev = list; dev; dev = dev->next) {
        CaptureDevice d;
        d.name = QString::fromLocal8Bit(dev->name ? dev->name : "");
        d.description = QString::fromLocal8Bit(dev->description ? dev->description : "");
        for (const pcap_addr_t *a = dev->addresses; a; a = a->next) {
            if (!a->addr)
                continue;
            CaptureAddress address;
            address.family = a->addr->sa_family;
            if (address.family == AF_INET) {
                const auto *in = reinterpret_cast<const sockaddr_in *>(a->addr);
                unsigned char b[4];
                memcpy(b, &in->sin_addr.s_addr, 4);
                address.ipv4 = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
            }
            d.addresses.append(address);
        }
        devices.append(d);
    }
    u_LibpCap::FreeAllDevs(list);
    return devices;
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
            return stop(kAnotherCopy.arg(QDir::toNativeSeparators(m_exeFolder)));

        // 1. Network interfaces through the capture library.
        const std::optional<QList<CaptureDevice>> devices =
            captureDeviceSource ? captureDeviceSource() : EnumerateCaptureDevices();
        if (!devices)
            return stop(kNoInterfaces);

        // 2. One row per IPv4 address of each device.
        std::shared_ptr<const Registry> reg = registry;
        if (!reg)
            reg = std::make_shared<LinuxRegistry>();
        ComboBox1->clear();
        for (const CaptureDevice &dev : *devices) {
            for (const CaptureAddress &address : dev.addresses) {
                if (address.family != AF_INET)
                    continue;
                const QString name = TrimControl(dev.name);
                ComboBox2.append(name);
                const QString friendly = AdapterFriendlyName(*reg, name);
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

        // 7.
        if (!QFileInfo(ini).isFile())
            return stop(kNoSettings);

        // 8. Client library: beside the program, under the Firebird root, or the system's.
        // Never relative to the current folder: whoever starts the program chooses that, and
        // the library's code runs with the program's rights. An empty or relative root is no root.
        const QString root = ReadFirebirdRoot(*reg);
        QString clientLibrary;
        const QFileInfo besideProgram(m_exeFolder + QLatin1String(kClientLibraryFile));
        const bool rootUsable = QDir::isAbsolutePath(root);
        const QFileInfo underRoot(root + QLatin1String(kClientLibraryUnderRoot));
        if (besideProgram.isAbsolute() && besideProgram.isFile())
            clientLibrary = besideProgram.absoluteFilePath();
        else if (rootUsable && underRoot.isFile())
            clientLibrary = underRoot.absoluteFilePath();
        else
            clientLibrary = FbSystemClientLibrary(systemClientLibraryName);
        if (clientLibrary.isEmpty())
            return stop(kNoClientLibrary);

        // 9. Database folder.
        QString folder = ReadSetting(ini, kMain, kDbPath, QString());
        if (folder.isEmpty()) {
            folder = m_exeFolder + QStringLiteral("DB");
            WriteSetting(ini, kMain, kDbPath, folder);
        }
        DBAdvEdit1 = folder;

        // 10. Password; never written back, logged or shown.
        const QString password = ReadSetting(ini, kMain, kDbPass, QStringLiteral(MOVREL_DEFAULT_DB_PASS));

        // 11. Connect. DB_path stays as it is when this fails: a server down for a minute, a
        // wrong password or a database held by another program must not switch the site to
        // another database at the next start. The box says what was tried and what the engine said.
        const QString databaseName = DBAdvEdit1 + QStringLiteral("/CBASE.FDB");
        try {
            auto db = std::make_unique<FbDatabase>();
            db->connect(clientLibrary, databaseName, QStringLiteral("SYSDBA"), password);
            pFIBDatabase12 = std::move(db);
        } catch (const std::exception &e) {
            const MovrelError *own = dynamic_cast<const MovrelError *>(&e);
            const QString engine = own ? own->text() : QString::fromLocal8Bit(e.what());
            const QString detail = QStringLiteral("База данных: %1\n%2").arg(databaseName, engine.trimmed());
            ShowError(this, kNoDatabase, detail); // also to stderr
            m_startupStopped = true;
            return;
        }

        // 12. Controllers; the first statement, so it starts the shared transaction.
        {
            const QSignalBlocker blocker(edit1);
            FbStatement controllers(*pFIBDatabase12, QStringLiteral("SELECT id,ip FROM fb_dvs ORDER by id"));
            controllers.open();
            while (controllers.fetch()) {
                edit1->addItem(controllers.text(0));
                ComboBox4.append(controllers.text(1));
            }
            controllers.close();

            // 13. First controller, with the rule of ShowControllerIp.
            if (edit1->count() > 0) {
                edit1->setCurrentIndex(0);
                const QString ip = ComboBox4.value(0);
                if (!ip.isEmpty())
                    Edit4->setText(HexIpToDotted(ip));
                else if (edit1->currentText().size() == 12)
                    Edit4->setText(ControllerIpFromMac(edit1->currentText()));
            }
        }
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
