/*
 * Linux side of the site lookup: the environment from HOME and the XDG variables, the test for
 * system folders, and the places --help names.
 */
#include "site/site_folder.h"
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
    // A HOME that is unset or relative gives way to the home folder in the password entry of the
    // effective user.
    if (!QDir::isAbsolutePath(env.home)) {
        if (const passwd *pw = ::getpwuid(::geteuid()))
            env.home = QFile::decodeName(pw->pw_dir);
    }
    env.home = QDir::cleanPath(env.home);
    env.configHome = XdgPath("XDG_CONFIG_HOME", env.home + QStringLiteral("/.config"));
    env.dataHome = XdgPath("XDG_DATA_HOME", env.home + QStringLiteral("/.local/share"));
    // Empty and relative entries are dropped; when none remain, /etc/xdg is the only one, e.g.
    // "relative:" gives ["/etc/xdg"].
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
    // A folder that does not exist has no canonical path, so its cleaned absolute path is judged
    // instead.
    QString path = QFileInfo(folder).canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString name = QFileInfo(path).fileName();
    if (name == QLatin1String("bin") || name == QLatin1String("sbin"))
        return true;
    for (const char *top : {"/usr", "/opt", "/bin", "/sbin", "/lib", "/lib64", "/etc"}) {
        const QLatin1String t(top);
        // Matching with the slash keeps /usrlocal from counting as under /usr.
        if (path == t || path.startsWith(t + QLatin1Char('/')))
            return true;
    }
    // AT_EACCESS checks with the effective IDs; a folder they cannot write, or one that is
    // missing, counts as a system folder.
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) != 0;
}

UserSitePlacesText UserSitePlaces(const QString &programName)
{
    return {QStringLiteral("~/.config/%1/").arg(programName), QStringLiteral("/etc/xdg/%1/settings.ini").arg(programName),
            QStringLiteral("~/.local/share/%1/DB").arg(programName)};
}
