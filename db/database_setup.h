#pragma once
// How the program finds its database: the client library file, the database folder and the
// password, and the connection made from them. Start-up reads the inputs from settings.ini
// and the registry; any mode of the program that connects must connect the same way.
#include <QList>
#include <QString>
#include <memory>

class FbDatabase;

// The client library beside the program file, and its places under a Firebird root, tried
// in this order (the second is empty where there is none). Named by the platform's file.
extern const char *const kClientLibraryFile;
extern const char *const kClientLibraryUnderRoot;
extern const char *const kClientLibraryUnderRootLater;

// The client library to load: beside the program, under the Firebird root, or the system's
// (`systemSoname` as the loader finds it); empty when there is none. Never relative to the
// current folder: whoever starts the program chooses that, and the library's code runs with
// the program's rights. An empty or relative root is no root.
QString FindClientLibrary(const QString &exeFolder, const QString &firebirdRoot, const QString &systemSoname);

// The password when settings.ini has no DB_pass; set when the program is built, never shown.
QString DefaultDatabasePassword();
// The database file of a folder (which may name a server, "host:/path").
QString DatabaseFileOf(const QString &folder);

// Loads the client library and attaches to the folder's database as SYSDBA; throws FbError
// (or MovrelError) with the engine's text when either fails.
std::unique_ptr<FbDatabase> ConnectDatabase(const QString &clientLibrary, const QString &folder,
                                            const QString &password);

// A controller of the site as fb_dvs lists it: its MAC text and its stored address (8 hex
// digits, or empty when it has none).
struct ControllerRow {
    QString id;
    QString ip;
};
// Every controller of fb_dvs, in the order of their ids. Throws FbError when the query fails.
QList<ControllerRow> ListControllers(FbDatabase &db);
