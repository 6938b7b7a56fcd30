#include "site/site_folder.h"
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

void PrepareSiteFolder(const SiteFolder &site)
{
    if (site.kind != SiteFolder::Kind::UserFolder)
        return;
    MakePrivateFolder(site.folder);
    if (!site.siteWideFile.isEmpty() && !QFileInfo::exists(site.settingsFile) && !QFileInfo(site.settingsFile).isSymLink())
        CopySettingsFile(site.siteWideFile, site.settingsFile);
}
