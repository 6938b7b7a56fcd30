/*
 * Turns start-up's inputs into a connection: it picks the client library file by a fixed search,
 * builds the database file name from the folder, and attaches as SYSDBA. ConnectDatabase loads
 * exactly the file FindClientLibrary returned, and ListControllers reads through the connection it
 * made.
 */
#include "db/database_setup.h"
#include "db/database.h"
#include "db/statement.h"
#include "db/client_library.h"

#include <QDir>
#include <QFileInfo>

#ifndef MOVREL_DEFAULT_DB_PASS
#error "MOVREL_DEFAULT_DB_PASS must be set by the build"
#endif

QString FindClientLibrary(const QString &exeFolder, const QString &firebirdRoot, const QString &systemSoname)
{
    const QFileInfo besideProgram(exeFolder + QLatin1String(kClientLibraryFile));
    // A relative or empty root is refused here, so neither root candidate below can resolve
    // against the current folder.
    const bool rootUsable = QDir::isAbsolutePath(firebirdRoot);
    const QFileInfo underRoot(firebirdRoot + QLatin1String(kClientLibraryUnderRoot));
    // A relative program folder skips this candidate; the joined name must be absolute and a
    // regular file.
    if (besideProgram.isAbsolute() && besideProgram.isFile())
        return besideProgram.absoluteFilePath();
    if (rootUsable && underRoot.isFile())
        return underRoot.absoluteFilePath();
    // Tried only when the platform defines this suffix as a non-empty string.
    if (const QFileInfo later(firebirdRoot + QLatin1String(kClientLibraryUnderRootLater));
        rootUsable && *kClientLibraryUnderRootLater && later.isFile())
        return later.absoluteFilePath();
    // Falls back to the loader's search: the file it found, or empty when it found none.
    return FbSystemClientLibrary(systemSoname);
}

QString DefaultDatabasePassword()
{
    return QStringLiteral(MOVREL_DEFAULT_DB_PASS);
}

QString DatabaseFileOf(const QString &folder)
{
    // A server folder "host:/data" gives "host:/data/CBASE.FDB".
    return folder + QStringLiteral("/CBASE.FDB");
}

std::unique_ptr<FbDatabase> ConnectDatabase(const QString &clientLibrary, const QString &folder,
                                            const QString &password)
{
    auto db = std::make_unique<FbDatabase>();
    db->connect(clientLibrary, DatabaseFileOf(folder), QStringLiteral("SYSDBA"), password);
    return db;
}

QList<ControllerRow> ListControllers(FbDatabase &db)
{
    QList<ControllerRow> rows;
    FbStatement controllers(db, QStringLiteral("SELECT id,ip FROM fb_dvs ORDER by id"));
    controllers.open();
    // A NULL ip reads back as an empty string through text().
    while (controllers.fetch())
        rows.append({controllers.text(0), controllers.text(1)});
    controllers.close();
    return rows;
}
