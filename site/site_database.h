#pragma once
// The site's database as one start-up works it out, once: the embedded engine's private lock
// folder, the client library, the database folder and file and the password of settings.ini
// (DB_path, DB_pass), and, for a database the engine opens inside the program, whether its
// file and the engine's mode may be used. Every attachment of the run (the window's, each
// side-by-side collection's) is made from it, the same way.
#include "site/site_stop.h"

#include <QList>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

class FbDatabase;
class Registry;
struct SiteFolder;

// A controller of the site as fb_dvs lists it: its MAC text and its stored address (8 hex
// digits, or empty when it has none).
struct ControllerRow {
    QString id;
    QString ip;
};
// Every controller of fb_dvs, in the order of their ids. Throws FbError when the query fails.
QList<ControllerRow> ListControllers(FbDatabase &db);

class SiteDatabase {
public:
    // Works it out for `site`, in this order, ending at the first stop: the engine's lock
    // folder (FIREBIRD_LOCK set to it before any client library is loaded), the client library
    // (beside the program, under the registry's Firebird root, or the system's `systemSoname`),
    // DB_path (the site's default when missing, written back when `writeDefaultFolder`) and
    // DB_pass (the built-in one when missing; never written back, logged or shown), then, for
    // an embedded database, its file's trust and the engine's server mode. Raises MovrelError
    // when settings.ini cannot be read or written; what was found before stays.
    void workOut(const SiteFolder &site, const Registry &registry, const QString &systemSoname, bool writeDefaultFolder);

    // The stop that ends the program (the settings.ini line not yet added); nullopt when the
    // database may be attached.
    const std::optional<SiteStop> &stop() const { return m_stop; }
    const QString &lockFolder() const { return m_lockFolder; }
    const QString &clientLibrary() const { return m_clientLibrary; }
    // DB_path, or the site's default; one the engine opens inside the program is made absolute
    // (the program works from "/": a relative folder is the site folder's).
    const QString &folder() const { return m_folder; }
    // The database file as the engine is given it: "<folder>/CBASE.FDB" ("host:/path" names a server).
    const QString &file() const { return m_file; }
    bool embedded() const { return m_embedded; }

    // A new attachment as SYSDBA; throws FbError (or MovrelError) with the engine's text.
    std::unique_ptr<FbDatabase> connect() const;
    // What was tried and what the engine said, for a connect() that failed with `error`.
    QString failureDetail(const std::exception &error) const;

private:
    void setFolder(const QString &folder);

    std::optional<SiteStop> m_stop;
    QString m_lockFolder;
    QString m_clientLibrary;
    QString m_folder;
    QString m_file;
    QString m_password;
    bool m_embedded = false;
};
