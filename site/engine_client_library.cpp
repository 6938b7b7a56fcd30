/*
 * Chooses the database client library from a fixed order of places: beside the program, under the
 * Firebird root folder, under its later subpath, then the system library. ClientLibraryPlacesText
 * lists the same places in the same order for the "where searched" message.
 */
#include "site/engine_client_library.h"
#include "db/client_library.h"
#include "site/registry.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

QString ChooseClientLibrary(const QString &programFolder, const QString &firebirdRoot, const QString &systemSoname)
{
    const QFileInfo besideProgram(programFolder + QLatin1String(kClientLibraryFile));
    // The copy beside the program must have an absolute path, exist as a file and pass
    // ClientLibraryBesideProgramUsable; otherwise the search falls through to the Firebird root.
    if (besideProgram.isAbsolute() && besideProgram.isFile()
        && ClientLibraryBesideProgramUsable(besideProgram.absoluteFilePath()))
        return besideProgram.absoluteFilePath();
    // A relative or empty root skips both root-based candidates, leaving only the system library.
    const bool rootUsable = QDir::isAbsolutePath(firebirdRoot);
    if (const QFileInfo underRoot(firebirdRoot + QLatin1String(kClientLibraryUnderRoot)); rootUsable && underRoot.isFile())
        return underRoot.absoluteFilePath();
    // The later subpath is tried only when its constant is non-empty.
    if (const QFileInfo later(firebirdRoot + QLatin1String(kClientLibraryUnderRootLater));
        rootUsable && *kClientLibraryUnderRootLater && later.isFile())
        return later.absoluteFilePath();
    return FbSystemClientLibrary(systemSoname);
}

QString ClientLibraryPlacesText(const QString &programFolder, const QString &firebirdRoot, const QString &systemSoname)
{
    QStringList places;
    places << QDir::toNativeSeparators(programFolder + QLatin1String(kClientLibraryFile));
    if (QDir::isAbsolutePath(firebirdRoot)) {
        places << QDir::toNativeSeparators(firebirdRoot + QLatin1String(kClientLibraryUnderRoot));
        if (*kClientLibraryUnderRootLater)
            places << QDir::toNativeSeparators(firebirdRoot + QLatin1String(kClientLibraryUnderRootLater));
    } else {
        places << QStringLiteral("папка Firebird не указана в реестре (HKEY_LOCAL_MACHINE%1, DefaultInstance)")
                      .arg(kFirebirdInstancesKey);
    }
    // The system place is listed only when SystemClientLibraryPlace gives some text.
    if (const QString system = SystemClientLibraryPlace(systemSoname); !system.isEmpty())
        places << system;
    return QStringLiteral("Где искали: %1.").arg(places.join(QStringLiteral("; ")));
}
