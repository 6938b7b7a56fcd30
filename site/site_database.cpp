#include "site/site_database.h"
#include "base/movrel_error.h"
#include "db/client_library.h"
#include "db/database.h"
#include "db/statement.h"
#include "site/engine_client_library.h"
#include "site/engine_lock_folder.h"
#include "site/engine_server_mode.h"
#include "site/registry.h"
#include "site/settings_ini.h"
#include "site/site_folder.h"

#include <QDir>

#ifndef MOVREL_DEFAULT_DB_PASS
#error "MOVREL_DEFAULT_DB_PASS must be set by the build"
#endif

namespace {
const QString kMain = QStringLiteral("main");
const QString kDbPath = QStringLiteral("DB_path");
const QString kDbPass = QStringLiteral("DB_pass");
} // namespace

QList<ControllerRow> ListControllers(FbDatabase &db)
{
    QList<ControllerRow> rows;
    FbStatement controllers(db, QStringLiteral("SELECT id,ip FROM fb_dvs ORDER by id"));
    controllers.open();
    while (controllers.fetch())
        rows.append({controllers.text(0), controllers.text(1)});
    controllers.close();
    return rows;
}

void SiteDatabase::setFolder(const QString &folder)
{
    m_folder = folder;
    m_file = folder + QStringLiteral("/CBASE.FDB");
}

void SiteDatabase::workOut(const SiteFolder &site, const Registry &registry, const QString &systemSoname,
                           bool writeDefaultFolder)
{
    *this = SiteDatabase();
    // The embedded engine's lock files go to a folder of this user alone; set before the
    // client library is first loaded, as the engine reads it once.
    const EngineLockFolder lockFolder = UsePrivateEngineLockFolder();
    m_lockFolder = lockFolder.folder;
    if (!lockFolder.usable()) {
        m_stop = SiteStop{lockFolder.stopText, lockFolder.detail};
        return;
    }

    const QString firebirdRoot = ReadFirebirdRoot(registry);
    m_clientLibrary = ChooseClientLibrary(site.programFolder, firebirdRoot, systemSoname);
    if (m_clientLibrary.isEmpty()) {
        m_stop = SiteStop{NoClientLibraryText(), ClientLibraryPlacesText(site.programFolder, firebirdRoot, systemSoname)};
        return;
    }

    // A site without DB_path uses its default folder; the window writes it back, so that the
    // operator sees it and can change it.
    QString folder = ReadSetting(site.settingsFile, kMain, kDbPath, QString());
    const bool byDefault = folder.isEmpty();
    if (byDefault)
        folder = site.databaseFolder;
    setFolder(folder);
    if (byDefault && writeDefaultFolder)
        WriteSetting(site.settingsFile, kMain, kDbPath, QDir::toNativeSeparators(folder));
    m_password = ReadSetting(site.settingsFile, kMain, kDbPass, QStringLiteral(MOVREL_DEFAULT_DB_PASS));

    // Private lock folders are safe only while the engine lets one process at a time open a file.
    m_embedded = IsEmbeddedDatabase(m_file);
    if (!m_embedded)
        return;
    if (QDir::isRelativePath(folder))
        setFolder(QDir::cleanPath(site.folder + folder));
    // The embedded engine runs as the operator: a database someone else could have written
    // may hold a trigger that reaches anything the operator can. The engine opens the file by
    // name, so every folder on its way must stay beyond others' reach until the attach: one
    // missing where others could make it is made now, for us alone, or the start stops.
    std::optional<TrustProblem> problem = PrepareTrustedFolder(m_folder);
    if (!problem)
        problem = UntrustedEntry(m_file, TrustedEntry::File);
    if (problem) {
        m_stop = UntrustedStop(UntrustedWhat::Database, m_file, *problem);
        return;
    }
    // The library is loaded here once and kept, as the connection's loader keeps it; one that
    // cannot be loaded or is no Firebird 3 client is left for the connection to report.
    const FbClientLibrary *library = nullptr;
    try {
        library = FbClientLibrary::load(m_clientLibrary);
    } catch (const std::exception &) {
        return;
    }
    const EngineModeCheck engineMode = CheckEmbeddedEngineMode(*library);
    if (!engineMode.usable())
        m_stop = SiteStop{engineMode.stopText, engineMode.detail};
}

std::unique_ptr<FbDatabase> SiteDatabase::connect() const
{
    auto db = std::make_unique<FbDatabase>();
    db->connect(m_clientLibrary, m_file, QStringLiteral("SYSDBA"), m_password);
    return db;
}

QString SiteDatabase::failureDetail(const std::exception &error) const
{
    return QStringLiteral("База данных: %1\n%2").arg(m_file, ErrorTextOf(error).trimmed());
}
