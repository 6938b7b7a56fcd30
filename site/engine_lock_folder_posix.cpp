#include "site/engine_lock_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QString modeText(mode_t mode)
{
    return QStringLiteral("%1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0'));
}

// Closes a descriptor when the scope ends.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Why another user could swap an entry of `path` or of a folder above it, or "" when no one
// but root and the effective user can. A sticky folder (/tmp) lets others add entries but
// not rename or remove ours.
QString replaceableBy(const QByteArray &path)
{
    // "/", "/a", "/a/b", ... down to the path itself (resolved: no links, no "." or "..").
    QList<QByteArray> prefixes{QByteArray("/")};
    for (qsizetype at = path.indexOf('/', 1); at > 0; at = path.indexOf('/', at + 1))
        prefixes.append(path.left(at));
    if (path != "/")
        prefixes.append(path);
    for (const QByteArray &prefix : prefixes) {
        struct stat st {};
        if (::lstat(prefix.constData(), &st) != 0)
            return QStringLiteral("папка %1 недоступна: %2").arg(QFile::decodeName(prefix), systemText(errno));
        if (st.st_uid != 0 && st.st_uid != ::geteuid())
            return QStringLiteral("папка %1 принадлежит другому пользователю (uid %2)")
                .arg(QFile::decodeName(prefix))
                .arg(st.st_uid);
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
            return QStringLiteral("в папку %1 могут писать другие пользователи (права %2)")
                .arg(QFile::decodeName(prefix), modeText(st.st_mode));
    }
    return QString();
}

// Opens folder `name` of `parent`, creating it (0700) when missing, and never through a link.
// It must be the effective user's and closed to writes by others. The lock folder itself is
// also closed to reads: an existing one that others may only read is narrowed to 0700; one
// that others may write is refused, as they may have planted links in it already.
int openOwnFolder(int parent, const QByteArray &name, const QString &shown, bool lockFolder, bool *narrowed,
                  QString *why)
{
    bool created = true;
    if (::mkdirat(parent, name.constData(), 0700) != 0) {
        if (errno != EEXIST) {
            *why = QStringLiteral("не удалось создать папку %1: %2").arg(shown, systemText(errno));
            return -1;
        }
        created = false;
    }
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            *why = QStringLiteral("%1 — символическая ссылка, а не папка").arg(shown);
        else if (err == ENOTDIR)
            *why = QStringLiteral("%1 — не папка").arg(shown);
        else
            *why = QStringLiteral("не удалось открыть папку %1: %2").arg(shown, systemText(err));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = QStringLiteral("%1 — не папка").arg(shown);
        ::close(fd);
        return -1;
    }
    if (st.st_uid != ::geteuid()) {
        *why = QStringLiteral("папка %1 принадлежит другому пользователю (uid %2)").arg(shown).arg(st.st_uid);
        ::close(fd);
        return -1;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        *why = QStringLiteral("в папку %1 могут писать другие пользователи (права %2)").arg(shown, modeText(st.st_mode));
        ::close(fd);
        return -1;
    }
    if ((lockFolder || created) && (st.st_mode & 07777) != 0700) {
        // A new folder may lack bits under an unusual umask; an old one may be readable by others.
        if (::fchmod(fd, 0700) != 0) {
            *why = QStringLiteral("не удалось закрыть папку %1 для других: %2").arg(shown, systemText(errno));
            ::close(fd);
            return -1;
        }
        if (!created && lockFolder)
            *narrowed = true;
    }
    return fd;
}

bool isOwnFolder(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

QString accountHome()
{
    const passwd *pw = ::getpwuid(::geteuid());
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
    if (QDir::isAbsolutePath(runtimeDir) && isOwnFolder(runtimeDir)) {
        base = runtimeDir;
    } else {
        const QString home = homeDir.isEmpty() ? accountHome() : homeDir;
        if (!QDir::isAbsolutePath(home)) {
            result.folder = QStringLiteral("~/.cache/movrel/firebird");
            result.stopText = EngineLockFolderStopText(result.folder);
            result.detail = QStringLiteral("домашняя папка пользователя неизвестна");
            return result;
        }
        base = QDir::cleanPath(home) + QStringLiteral("/.cache");
        // The user's cache folder is made as XDG asks (0700) when it is not there yet.
        if (::mkdir(QFile::encodeName(base).constData(), 0700) != 0 && errno != EEXIST) {
            result.folder = base + QStringLiteral("/movrel/firebird");
            result.stopText = EngineLockFolderStopText(result.folder);
            result.detail = QStringLiteral("не удалось создать папку %1: %2").arg(base, systemText(errno));
            return result;
        }
    }
    result.folder = QDir::cleanPath(base) + QStringLiteral("/movrel/firebird");

    // The base may be reached through a link of the user's own (~/.cache on another disk);
    // the engine gets the resolved path, whose every folder is checked.
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(base).constData(), resolved)) {
        result.stopText = EngineLockFolderStopText(result.folder);
        result.detail = QStringLiteral("папка %1 недоступна: %2").arg(base, systemText(errno));
        return result;
    }
    const QByteArray realBase(resolved);
    const QString realBaseText = QFile::decodeName(realBase);
    result.folder = (realBase == "/" ? QString() : realBaseText) + QStringLiteral("/movrel/firebird");
    QString why = replaceableBy(realBase);
    if (!why.isEmpty()) {
        result.stopText = EngineLockFolderStopText(result.folder);
        result.detail = why;
        return result;
    }

    Fd baseFd{::open(realBase.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (baseFd.fd < 0) {
        result.stopText = EngineLockFolderStopText(result.folder);
        result.detail = QStringLiteral("не удалось открыть папку %1: %2").arg(realBaseText, systemText(errno));
        return result;
    }
    const QString movrelShown = QFileInfo(result.folder).path();
    Fd movrel{openOwnFolder(baseFd.fd, "movrel", movrelShown, false, &result.narrowed, &why)};
    Fd lock;
    if (movrel.fd >= 0)
        lock.fd = openOwnFolder(movrel.fd, "firebird", result.folder, true, &result.narrowed, &why);
    if (lock.fd < 0) {
        result.stopText = EngineLockFolderStopText(result.folder);
        result.detail = why;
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
