#include "site/site_folder.h"
#include "base/movrel_error.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace {
// A known folder as the system keeps it for this user, never from the environment, which
// whoever starts the program sets (an unset %APPDATA% must not make the site folder
// \AppData\Roaming\… on the current drive); empty when the system has none.
QString KnownFolder(REFKNOWNFOLDERID id)
{
    wchar_t *path = nullptr;
    QString value;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path)
        value = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    CoTaskMemFree(path);
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

bool IsUnder(const QString &path, const QString &top)
{
    return !top.isEmpty()
        && (path.compare(top, Qt::CaseInsensitive) == 0 || path.startsWith(top + QLatin1Char('/'), Qt::CaseInsensitive));
}
} // namespace

// The user's settings go to %APPDATA%\<program>, the default database to
// %LOCALAPPDATA%\<program>\DB, and the administrator's site-wide settings.ini is looked for
// in %PROGRAMDATA%\<program>.
SiteEnvironment SiteEnvironment::fromProcess()
{
    SiteEnvironment env;
    env.home = KnownFolder(FOLDERID_Profile);
    env.configHome = KnownFolder(FOLDERID_RoamingAppData);
    env.dataHome = KnownFolder(FOLDERID_LocalAppData);
    const QString programData = KnownFolder(FOLDERID_ProgramData);
    if (!programData.isEmpty())
        env.configDirs << programData;
    return env;
}

// Under Program Files or the Windows folder, or a folder this user cannot create a file in.
// An administrator may write Program Files, so writability alone does not tell.
bool IsSystemFolder(const QString &folder)
{
    QString path = QFileInfo(folder).canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    for (REFKNOWNFOLDERID id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86, FOLDERID_ProgramFilesX64, FOLDERID_Windows}) {
        if (IsUnder(path, KnownFolder(id)))
            return true;
    }
    QTemporaryFile probe(path + QStringLiteral("/.movrel-write-check-XXXXXX"));
    return !probe.open();
}


UserSitePlacesText UserSitePlaces(const QString &programName)
{
    return {QStringLiteral("%APPDATA%\\%1\\").arg(programName), QStringLiteral("%PROGRAMDATA%\\%1\\settings.ini").arg(programName),
            QStringLiteral("%LOCALAPPDATA%\\%1\\DB").arg(programName)};
}
