/*
 * Builds the embedded engine's lock folder path from the runtime folder, or else from the home's
 * .cache folder. It hands creation and checking to MakePrivateFolder and turns its verdict into an
 * EngineLockFolder, with a stop text and a detail when the folder is refused.
 * UsePrivateEngineLockFolder feeds it the environment and sets FIREBIRD_LOCK only when the folder
 * is usable.
 */
#include "site/engine_lock_folder.h"
#include "base/file_trust.h"

#include <QDir>
#include <QFile>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isOwnFolder(const QString &path)
{
    struct stat st {};
    // stat follows links, so a runtime folder reached through a link to a folder of ours counts; a
    // failed stat, a non-folder or another owner sends the caller to the home fallback.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

QString accountHome()
{
    const passwd *pw = ::getpwuid(::geteuid());
    // A null entry or a null pw_dir gives an empty home, which the absolute-path check then
    // refuses.
    return pw && pw->pw_dir ? QFile::decodeName(pw->pw_dir) : QString();
}

} // namespace

QString EngineLockFolderStopText(const QString &folder)
{
    return QStringLiteral("Не удалось подготовить папку блокировок базы данных (%1). Приложение будет закрыто.").arg(folder);
}

EngineLockFolder PrepareEngineLockFolder(const QString &runtimeDir, const QString &homeDir)
{
    EngineLockFolder result;
    QString base;
    // For example, /run/user/1000 owned by the effective user gives
    // /run/user/1000/movrel/firebird; an empty or relative value falls back to home.
    if (QDir::isAbsolutePath(runtimeDir) && isOwnFolder(runtimeDir)) {
        base = runtimeDir;
    } else {
        const QString home = homeDir.isEmpty() ? accountHome() : homeDir;
        if (!QDir::isAbsolutePath(home)) {
            // Only text for the stop message: with no home there is no real path to name.
            result.folder = QStringLiteral("~/.cache/movrel/firebird");
            result.stopText = EngineLockFolderStopText(result.folder);
            result.detail = QStringLiteral("домашняя папка пользователя неизвестна");
            return result;
        }
        // The user's cache folder is made as XDG asks (0700) when it is not there yet.
        base = QDir::cleanPath(home) + QStringLiteral("/.cache");
    }
    // movrel/ and firebird/ are the user's own; the engine gets the resolved path.
    const PrivateFolder folder = MakePrivateFolder(QDir::cleanPath(base) + QStringLiteral("/movrel/firebird"), 2, true);
    result.folder = folder.folder;
    result.narrowed = folder.narrowed;
    // The folder is copied even when refused, so the stop text names the path that failed.
    if (!folder.usable()) {
        result.stopText = EngineLockFolderStopText(result.folder);
        result.detail = folder.problem;
    }
    return result;
}

EngineLockFolder UsePrivateEngineLockFolder()
{
    EngineLockFolder folder =
        PrepareEngineLockFolder(qEnvironmentVariable("XDG_RUNTIME_DIR"), qEnvironmentVariable("HOME"));
    if (folder.usable())
        qputenv("FIREBIRD_LOCK", QFile::encodeName(folder.folder));
    return folder;
}
