#include "site/site_startup.h"
#include "base/movrel_error.h"
#include "db/database.h"
#include "link/hex.h"
#include "site/registry.h"
#include "site/settings_ini.h"
#include "site/settings_ini_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
const QString kMain = QStringLiteral("main");
const QString kInterface = QStringLiteral("interface");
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

int LastRowOfDevice(const QList<InterfaceRow> &rows, const QString &device)
{
    int row = -1;
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).device == device)
            row = i;
    }
    return row;
}

int ChooseInterfaceRow(const QList<InterfaceRow> &rows, const QString &saved)
{
    if (!saved.isEmpty()) {
        if (const int row = LastRowOfDevice(rows, saved); row >= 0)
            return row;
    }
    // The first row whose address does not start with 0 (passes over 0.0.0.0).
    for (int i = 0; i < rows.size(); ++i) {
        if (!rows.at(i).address.startsWith(QLatin1Char('0')))
            return i;
    }
    return rows.isEmpty() ? -1 : 0;
}

SiteStartup::SiteStartup(SiteFolder site, Mode mode) : m_site(std::move(site)), m_mode(mode) {}

InstanceLock::State SiteStartup::takeLock()
{
    m_lockTaken = true;
    const bool before = QFileInfo::exists(m_site.settingsFile) || QFileInfo(m_site.settingsFile).isSymLink();
    try {
        if (const std::optional<TrustProblem> problem = PrepareSiteFolder(m_site))
            m_untrusted = UntrustedStop(UntrustedWhat::SiteWideSettings, m_site.siteWideFile, *problem);
    } catch (...) {
        m_prepareError = std::current_exception();
    }
    m_settingsCopied = !before && QFileInfo::exists(m_site.settingsFile);
    // Nothing is read from, or made in, a site folder that someone else could have prepared;
    // one missing where others could make it (--site /tmp/new) is made here, for us alone.
    // The folders judged are then beyond others' reach, and settings.ini is judged again by
    // the descriptor each read uses.
    if (!m_untrusted) {
        if (const std::optional<TrustProblem> problem = PrepareTrustedFolder(m_site.folder))
            m_untrusted = UntrustedStop(UntrustedWhat::SiteFolder, QDir::cleanPath(m_site.folder), *problem);
        else if (const std::optional<TrustProblem> problem = UntrustedEntry(m_site.settingsFile, TrustedEntry::File))
            m_untrusted = UntrustedStop(UntrustedWhat::Settings, m_site.settingsFile, *problem);
        else
            JudgeSettingsWhenRead(m_site.settingsFile);
    }
    if (m_untrusted)
        return m_lock.state();
    return m_lock.acquire(m_site.folder);
}

const Registry &SiteStartup::registryToUse()
{
    if (registry)
        return *registry;
    if (!m_systemRegistry)
        m_systemRegistry = SystemRegistry();
    return *m_systemRegistry;
}

const std::optional<InterfaceList> &SiteStartup::interfaceList()
{
    if (m_interfaces)
        return *m_interfaces;
    const std::optional<QList<CaptureDevice>> devices =
        captureDeviceSource ? captureDeviceSource() : EnumerateCaptureDevices();
    if (!devices) {
        m_interfaces.emplace(std::nullopt);
        return *m_interfaces;
    }
    // One row per IPv4 address of each device; addresses of other families give none.
    const Registry &reg = registryToUse();
    InterfaceList list;
    for (const CaptureDevice &dev : *devices) {
        const QString name = TrimControl(dev.name);
        list.devices << name;
        for (const CaptureAddress &address : dev.addresses) {
            if (address.family != kCaptureFamilyIpv4)
                continue;
            const QString friendly = AdapterFriendlyName(reg, name);
            const QString dotted = IntToDottedIp(address.ipv4);
            list.rows.append({name, dotted,
                              QLatin1Char('[') + dotted + QStringLiteral("] ")
                                  + (friendly.isEmpty() ? TrimControl(dev.description) : friendly)});
        }
    }
    m_interfaces.emplace(std::move(list));
    return *m_interfaces;
}

SiteStop SiteStartup::stopWithSettings(const QString &text, const QString &detail) const
{
    const QString settings = QStringLiteral("Файл настроек: %1").arg(QDir::toNativeSeparators(m_site.settingsFile));
    return SiteStop{text, detail.isEmpty() ? settings : detail.trimmed() + QLatin1Char('\n') + settings};
}

SiteStartupResult SiteStartup::run()
{
    SiteStartupResult found;
    // What settings.ini was before this start wrote to it: a copy of the site-wide file made
    // by this start counts as nothing.
    const QFileInfo settings(m_site.settingsFile);
    m_settingsExisted = (settings.exists() || settings.isSymLink()) && !m_settingsCopied;
    m_settingsBefore.reset();
    try {
        if (m_settingsExisted && settings.isFile() && !settings.isSymLink())
            m_settingsBefore = ReadIniFile(m_site.settingsFile).content;
    } catch (...) {
        // Read again, and reported, by the step that reads it.
    }
    try {
        runSteps(found);
    } catch (...) {
        found.error = std::current_exception();
    }
    if (found.stop)
        undoStartupWrites();
    return found;
}

void SiteStartup::undoStartupWrites()
{
    // Only the copy that holds the folder wrote anything; nothing is touched in a folder that
    // is not trusted.
    const InstanceLock::State lock = m_lock.state();
    if (!m_lockTaken || m_untrusted || lock == InstanceLock::State::HeldByOther || lock == InstanceLock::State::Foreign)
        return;
    m_settingsReached = false; // nor does the close store the interface
    const QString &ini = m_site.settingsFile;
    try {
        if (!m_settingsExisted) {
            const QFileInfo made(ini);
            if (made.isFile() && !made.isSymLink())
                QFile::remove(ini);
        } else if (m_settingsBefore) {
            const IniFile now = ReadIniFile(ini);
            if (now.exists && now.content != *m_settingsBefore)
                ReplaceIniFile(ini, now, *m_settingsBefore);
        }
    } catch (...) {
        // The stop is what the operator is told; a file that cannot be put back stays as it is.
    }
}

void SiteStartup::runSteps(SiteStartupResult &found)
{
    if (!m_lockTaken)
        takeLock();
    if (m_untrusted) {
        found.stop = stopWithSettings(m_untrusted->text, m_untrusted->detail);
        return;
    }
    if (m_lock.state() == InstanceLock::State::Foreign) {
        found.stop = SiteStop{ForeignLockText(m_lock.path()), m_lock.errorText()};
        return;
    }
    // Another copy runs on this site: it owns settings.ini, the port and the database.
    if (anotherCopyRunning()) {
        found.stop = SiteStop{AnotherCopyText(QDir::toNativeSeparators(m_site.folder)), QString()};
        return;
    }
    if (m_prepareError)
        std::rethrow_exception(m_prepareError);
    const QString &ini = m_site.settingsFile;

    if (m_mode == Mode::Window) {
        // The interfaces through the capture library, the default choice, then the one
        // settings.ini names; an empty one is replaced by the choice (the first start
        // creates settings.ini here).
        const std::optional<InterfaceList> &list = interfaceList();
        if (!list) {
            found.stop = stopWithSettings(NoInterfacesText());
            return;
        }
        found.interfacesListed = true;
        found.interfaces = *list;
        found.chosenInterface = ChooseInterfaceRow(list->rows, QString());
        m_settingsReached = true;
        found.savedInterface = ReadSetting(ini, kMain, kInterface, QString());
        if (!found.savedInterface.isEmpty()) {
            found.chosenInterface = ChooseInterfaceRow(list->rows, found.savedInterface);
        } else {
            WriteSetting(ini, kMain, kInterface,
                         found.chosenInterface >= 0 ? list->rows.at(found.chosenInterface).device : QString());
        }
    }

    if (!QFileInfo(ini).isFile()) {
        found.stop = stopWithSettings(NoSettingsText());
        return;
    }
    // The collection reads the interface only to send raw frames; it writes nothing.
    if (m_mode == Mode::Collect)
        found.savedInterface = TrimControl(ReadSetting(ini, kMain, kInterface, QString()));

    // The lock folder, the client library, the database folder and file: worked out once, and
    // every attachment of this run is made from them.
    found.siteDatabase.workOut(m_site, registryToUse(), systemClientLibraryName, m_mode == Mode::Window);
    if (const std::optional<SiteStop> &stop = found.siteDatabase.stop()) {
        found.stop = stopWithSettings(stop->text, stop->detail);
        return;
    }

    // The connection. DB_path stays as it is when this fails: a server down for a minute, a
    // wrong password or a database held by another program must not switch the site to
    // another database at the next start. The stop says what was tried and what the engine said.
    try {
        found.database = found.siteDatabase.connect();
    } catch (const std::exception &e) {
        found.stop = stopWithSettings(NoDatabaseText(), found.siteDatabase.failureDetail(e));
        return;
    }

    // The controllers; the first statement, so it starts the shared transaction.
    found.controllers = ListControllers(*found.database);
    found.controllersListed = true;
}

void SiteStartup::storeInterface(const QString &device)
{
    if (anotherCopyRunning())
        return; // the copy that holds the site owns its settings
    // A start that ended before settings.ini (the site-wide file could not be copied in)
    // writes none: the next start must still find no user file and copy the site-wide one.
    if (!m_settingsReached)
        return;
    const QString stored = ReadSetting(m_site.settingsFile, kMain, kInterface, QString());
    if (stored.isNull() || stored != device)
        WriteSetting(m_site.settingsFile, kMain, kInterface, device);
}
