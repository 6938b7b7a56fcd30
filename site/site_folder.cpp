/*
 * Works out where a run's site lives and prepares a user's folder on its first start. LocateSite
 * takes --site first, then the program's folder when it holds settings.ini or is not a system
 * folder; otherwise it takes the user's config folder, with a data folder for the database and the
 * first site-wide settings.ini found. PrepareSiteFolder acts only for that last kind: it makes the
 * folder private and copies the site-wide file in.
 */
#include "site/site_folder.h"
#include "base/file_trust.h"
#include "base/movrel_error.h"
#include "site/settings_ini.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString WithSlash(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

} // namespace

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
        // configDirs are tried in their order and the first that holds settings.ini is kept; when
        // none does, siteWideFile stays empty.
        for (const QString &dir : environment.configDirs) {
            const QString candidate = WithSlash(dir) + programName + QStringLiteral("/settings.ini");
            if (QFileInfo::exists(candidate)) {
                site.siteWideFile = candidate;
                break;
            }
        }
    }
    site.settingsFile = SettingsFilePath(site.folder);
    // Only the user folder sets its own database folder; the others get folder + "DB", e.g.
    // /srv/site/ gives /srv/site/DB.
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
    // An existing settings.ini, or a link in its place, is left as it is, so a user file is never
    // overwritten by the site-wide one.
    if (site.siteWideFile.isEmpty() || QFileInfo::exists(site.settingsFile) || QFileInfo(site.settingsFile).isSymLink())
        return std::nullopt;
    // What the administrator wrote is copied only when no one else could have written it.
    if (std::optional<TrustProblem> problem = UntrustedEntry(site.siteWideFile, TrustedEntry::File))
        return problem;
    CopySettingsFile(site.siteWideFile, site.settingsFile);
    return std::nullopt;
}
