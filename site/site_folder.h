#pragma once
// The site folder: where a run finds settings.ini, its one-copy lock and the default
// database folder. Looked for in this order:
//   1. --site DIR, for the window and for --collect;
//   2. the program file's folder when it holds settings.ini (a site folder with the program
//      copied in, as sites have always set it up);
//   3. for a program installed in a system folder, the user's own folder
//      $XDG_CONFIG_HOME/<program>/ (~/.config/movrel_8b/), made 0700 on first start, with
//      the default database folder $XDG_DATA_HOME/<program>/DB. A site-wide settings.ini in
//      $XDG_CONFIG_DIRS/<program>/ (/etc/xdg/movrel_8b/settings.ini, written by the site's
//      administrator) is copied into it on first start;
//   4. otherwise the program file's folder, where the first start creates settings.ini.
// Nothing is ever written into a system folder, whoever runs the program.
#include "base/file_trust.h"

#include <QString>
#include <QStringList>
#include <optional>

// The parts of the environment the lookup reads; tests give their own.
struct SiteEnvironment {
    QString home;
    QString configHome;        // $XDG_CONFIG_HOME, or ~/.config
    QString dataHome;          // $XDG_DATA_HOME, or ~/.local/share
    QStringList configDirs;    // $XDG_CONFIG_DIRS, or /etc/xdg; most important first
    static SiteEnvironment fromProcess();
};

struct SiteFolder {
    enum class Kind {
        Given,         // --site DIR
        ProgramFolder, // the program file's folder
        UserFolder,    // the user's folder of an installed program
    };
    Kind kind = Kind::ProgramFolder;
    QString folder;         // ends with '/': settings.ini and its lock live here
    QString settingsFile;   // folder + "settings.ini"
    QString databaseFolder; // the database folder when settings.ini names none
    QString siteWideFile;   // UserFolder: the site-wide settings.ini to copy in, "" when there is none
    QString programFolder;  // the program file's folder, ending with '/': the client library beside it
};

// The user's folder, the site-wide settings.ini and the default database folder of an installed
// program, as --help names them: ~/.config/movrel_8b/ on Linux, %APPDATA%\movrel_8b\ on Windows.
struct UserSitePlacesText {
    QString userFolder;
    QString siteWideFile;
    QString databaseFolder;
};
UserSitePlacesText UserSitePlaces(const QString &programName);

// `programFolder`: the program file's folder; `programName`: movrel_8b or movrel; `given`: the
// folder of --site, empty when not given (a relative one is taken from the current folder).
SiteFolder LocateSite(const QString &programFolder, const QString &programName, const QString &given,
                      const SiteEnvironment &environment = SiteEnvironment::fromProcess());

// True for a folder a program is installed in: a bin or sbin folder (/usr/bin, a prefix of
// `cmake --install`), a folder under /usr, /opt, /bin, /sbin, /lib or /etc, or one the
// program may not write. Root may write them all, so writability alone does not tell.
bool IsSystemFolder(const QString &folder);

// First start in the user's folder: creates it (0700, without following a link) and, when
// it holds no settings.ini yet, copies the site-wide one in (readable by the owner only).
// A site-wide file that anyone but root or the user could have written is not copied: it is
// returned, and start-up stops on it. Does nothing for the other kinds. Raises MovrelError
// naming the folder or file.
std::optional<TrustProblem> PrepareSiteFolder(const SiteFolder &site);
