#include "site/site_folder.h"
#include "base/movrel_error.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {
// A folder variable of the user's profile counts only when it holds an absolute path.
QString ProfileFolder(const char *name)
{
    const QString value = QDir::fromNativeSeparators(qEnvironmentVariable(name));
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
    env.home = ProfileFolder("USERPROFILE");
    env.configHome = ProfileFolder("APPDATA");
    if (env.configHome.isEmpty())
        env.configHome = env.home + QStringLiteral("/AppData/Roaming");
    env.dataHome = ProfileFolder("LOCALAPPDATA");
    if (env.dataHome.isEmpty())
        env.dataHome = env.home + QStringLiteral("/AppData/Local");
    const QString programData = ProfileFolder("PROGRAMDATA");
    env.configDirs << (programData.isEmpty() ? QStringLiteral("C:/ProgramData") : programData);
    return env;
}

// Under Program Files or the Windows folder, or a folder this user cannot create a file in.
// An administrator may write Program Files, so writability alone does not tell.
bool IsSystemFolder(const QString &folder)
{
    QString path = QFileInfo(folder).canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    for (const char *variable : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "SystemRoot"}) {
        if (IsUnder(path, ProfileFolder(variable)))
            return true;
    }
    QTemporaryFile probe(path + QStringLiteral("/.movrel-write-check-XXXXXX"));
    return !probe.open();
}

