#include "site/engine_client_library.h"

#include <QFile>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool ownedByRootOrUs(const struct stat &st)
{
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

} // namespace

bool ClientLibraryBesideProgramUsable(const QString &path)
{
    // Every link on the way is resolved: what counts is the file the loader would map.
    char resolved[PATH_MAX];
    if (path.isEmpty() || !::realpath(QFile::encodeName(path).constData(), resolved))
        return false;
    struct stat file {};
    if (::lstat(resolved, &file) != 0 || !S_ISREG(file.st_mode) || !ownedByRootOrUs(file)
        || (file.st_mode & (S_IWGRP | S_IWOTH)))
        return false;

    // The folder that holds it: whoever may write there may put another file in its place.
    const char *slash = std::strrchr(resolved, '/');
    const QByteArray folderName = slash == resolved ? QByteArray("/") : QByteArray(resolved, int(slash - resolved));
    struct stat folder {};
    if (::stat(folderName.constData(), &folder) != 0 || !ownedByRootOrUs(folder))
        return false;
    return !(folder.st_mode & (S_IWGRP | S_IWOTH)) || (folder.st_mode & S_ISVTX);
}
