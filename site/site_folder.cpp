#include "site/site_folder.h"
#include "base/file_trust.h"
#include "base/movrel_error.h"
#include "site/settings_ini.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString WithSlash(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// An XDG variable counts only when it holds an absolute path; else the default is used.
QString XdgPath(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : fallback;
}

} // namespace

SiteEnvironment SiteEnvironment::fromProcess()
{
    SiteEnvironment env;
    env.home = qEnvironmentVariable("HOME");
    if (!QDir::isAbsolutePath(env.home)) {
        if (const passwd *pw = ::getpwuid(::geteuid()))
            env.home = QFile::decodeName(pw->pw_dir);
    }
    env.home = QDir::cleanPath(env.home);
    env.configHome = XdgPath("XDG_CONFIG_HOME", env.home + QStringLiteral("/.config"));
    env.dataHome = XdgPath("XDG_DATA_HOME", env.home + QStringLiteral("/.local/share"));
    for (const QString &dir : qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            env.configDirs << QDir::cleanPath(dir);
    }
    if (env.configDirs.isEmpty())
        env.configDirs << QStringLiteral("/etc/xdg");
    return env;
}

bool IsSystemFolder(const QString &folder)
{
    QString path = QFileInfo(folder).canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString name = QFileInfo(path).fileName();
    if (name == QLatin1String("bin") || name == QLatin1String("sbin"))
        return true;
    for (const char *top : {"/usr", "/opt", "/bin", "/sbin", "/lib", "/lib64", "/etc"}) {
        const QLatin1String t(top);
        if (path == t || path.startsWith(t + QLatin1Char('/')))
            return true;
    }
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) != 0;
}

SiteFolder LocateSite(const QString &programFolder, const QString &programName, const QString &given,
                      const SiteEnvironment &environment)
{
    SiteFolder site;
    site.programFolder = WithSlash(programFolder);
    if (!given.isEmpty()) {
        site.kind = SiteFolder::Kind::Given;
        site.folder = WithSlash(QDir::cleanPath(QFileInfo(given).absoluteFilePath()));
    } else if (QFileInfo::exists(SettingsFilePath(site.programFolder)) || !IsSystemFolder(site.programFolder)) {
        site.kind = SiteFolder::Kind::ProgramFolder;
        site.folder = site.programFolder;
    } else {
        site.kind = SiteFolder::Kind::UserFolder;
        site.folder = WithSlash(environment.configHome) + programName + QLatin1Char('/');
        site.databaseFolder = WithSlash(environment.dataHome) + programName + QStringLiteral("/DB");
        for (const QString &dir : environment.configDirs) {
            const QString candidate = WithSlash(dir) + programName + QStringLiteral("/settings.ini");
            if (QFileInfo::exists(candidate)) {
                site.siteWideFile = candidate;
                break;
            }
        }
    }
    site.settingsFile = SettingsFilePath(site.folder);
    if (site.databaseFolder.isEmpty())
        site.databaseFolder = site.folder + QStringLiteral("DB");
    return site;
}

std::optional<TrustProblem> PrepareSiteFolder(const SiteFolder &site)
{
    if (site.kind != SiteFolder::Kind::UserFolder)
        return std::nullopt;
    const PrivateFolder folder = MakePrivateFolder(site.folder, 1, false);
    if (!folder.usable())
        throw MovrelError(QStringLiteral("Не удалось создать папку настроек \"%1\": %2").arg(QDir::cleanPath(site.folder), folder.problem),
                          folder.problem);
    if (site.siteWideFile.isEmpty() || QFileInfo::exists(site.settingsFile) || QFileInfo(site.settingsFile).isSymLink())
        return std::nullopt;
    // What the administrator wrote is copied only when no one else could have written it.
    if (std::optional<TrustProblem> problem = UntrustedEntry(site.siteWideFile, TrustedEntry::File))
        return problem;
    CopySettingsFile(site.siteWideFile, site.settingsFile);
    return std::nullopt;
}
