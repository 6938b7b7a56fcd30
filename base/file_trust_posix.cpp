/*
 * Carries out the checks of file_trust.h on POSIX. Each public check makes its path absolute
 * against the current folder and hands it to WalkTrusted, which judges it entry by entry through
 * descriptors; the helpers in file_trust fill the TrustProblem the operator is shown.
 * MakePrivateFolder has the folders above judged by that walk, resolves the deepest existing one,
 * then makes or opens each remaining part from the descriptor above through openFolderAt, so no
 * link is followed after the check. Because absolute() reads the current folder, relative paths
 * must be made absolute before LeaveStartFolder moves it to "/".
 */
#include "base/file_trust.h"
#include "base/file_trust_posix.h"

#include <QByteArrayList>
#include <QDir>
#include <QHash>
#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace file_trust {

QString systemText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QString modeText(unsigned mode)
{
    // Type bits are dropped and the number is written as four octal digits: a folder of mode
    // 040700 gives "0700", and a sticky 041777 gives "1777".
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

QString accountName(uid_t uid)
{
    if (const passwd *pw = ::getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

Fd::~Fd()
{
    if (fd >= 0)
        ::close(fd);
}

bool trustedOwner(uid_t uid)
{
    // The effective uid, not the real one, so a set-uid run trusts the account it acts as.
    return uid == 0 || uid == ::geteuid();
}

QString groupName(gid_t gid)
{
    if (const group *gr = ::getgrgid(gid))
        return QString::fromLocal8Bit(gr->gr_name);
    return QString::number(gid);
}

// Fills the record from whatever stat the caller took; after an lstat of a link, the owner and
// mode are the link's own.
TrustProblem problemOf(const QByteArray &path, const struct stat &st, const QString &reason)
{
    TrustProblem p;
    p.path = QFile::decodeName(path);
    p.isFolder = S_ISDIR(st.st_mode);
    p.isLink = S_ISLNK(st.st_mode);
    p.owner = st.st_uid;
    p.ownerName = accountName(st.st_uid);
    p.mode = st.st_mode & 07777;
    p.group = groupName(st.st_gid);
    p.reason = reason;
    return p;
}

// exists is false, so ownerAndMode() shows only the reason.
TrustProblem unreadable(const QByteArray &path, int err)
{
    TrustProblem p;
    p.path = QFile::decodeName(path);
    p.exists = false;
    p.reason = QStringLiteral("недоступно: %1").arg(systemText(err));
    return p;
}

} // namespace file_trust

using namespace file_trust;

namespace {

// The path is joined as given, not cleaned: ".." parts are kept and are resolved later by the
// walk.
QByteArray absolute(const QString &path)
{
    QString abs = path;
    if (!QDir::isAbsolutePath(abs))
        abs = QDir::currentPath() + QLatin1Char('/') + abs;
    return QFile::encodeName(abs);
}

} // namespace

QString TrustProblem::ownerAndMode() const
{
    if (!exists)
        return reason;
    return QStringLiteral("владелец %1 (uid %2), группа %3, права %4").arg(ownerName).arg(owner).arg(group, modeText(mode));
}

namespace {

// A plain check: nothing missing is ever created.
std::optional<TrustProblem> untrusted(const QByteArray &path, TrustedEntry kind, bool lastIsAbove)
{
    return WalkTrusted(path, kind, lastIsAbove, false);
}

// The detail of a folder that cannot be made private, in the words the operator is shown.
QString folderProblemText(const TrustProblem &p)
{
    // The checks run in this order. The startsWith test must match the wording judge() uses; if
    // that text changes, such a folder falls through to "not a folder". Any other reason, such as
    // a file where a folder is expected, is reported as "not a folder".
    if (!p.exists)
        return QStringLiteral("папка %1 %2").arg(p.path, p.reason);
    if (!trustedOwner(p.owner))
        return QStringLiteral("папка %1 принадлежит другому пользователю (uid %2)").arg(p.path).arg(p.owner);
    if (p.isFolder && p.reason.startsWith(QStringLiteral("в папку могут писать другие пользователи")))
        return QStringLiteral("в папку %1 могут писать другие пользователи (права %2)").arg(p.path, modeText(p.mode));
    return QStringLiteral("%1 — не папка").arg(p.path);
}

} // namespace

std::optional<TrustProblem> UntrustedEntry(const QString &path, TrustedEntry kind)
{
    return untrusted(absolute(path), kind, false);
}

std::optional<TrustProblem> PrepareTrustedFolder(const QString &path)
{
    return WalkTrusted(absolute(path), TrustedEntry::Folder, false, true);
}

std::optional<TrustProblem> UntrustedOpenFile(int fd, const QString &path)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return unreadable(QFile::encodeName(path), errno);
    const QByteArray name = QFile::encodeName(path);
    // The owner is checked before the type, so another user's device or pipe is reported by owner.
    if (!trustedOwner(st.st_uid))
        return problemOf(name, st, QStringLiteral("принадлежит другому пользователю"));
    if (!S_ISREG(st.st_mode))
        return problemOf(name, st, QStringLiteral("это не обычный файл"));
    QString whom;
    if (OthersMayWrite(fd, st, &whom))
        return problemOf(name, st, QStringLiteral("в файл могут писать другие пользователи: %1").arg(whom));
    return std::nullopt;
}

std::optional<TrustProblem> UnsafeLinkToReplace(const QString &path)
{
    const QByteArray name = absolute(path);
    struct stat link {};
    if (::lstat(name.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        return std::nullopt;
    // Only the effective user will do here, not root as well, unlike trustedOwner.
    if (link.st_uid != ::geteuid())
        return problemOf(name, link, QStringLiteral("это ссылка другого пользователя"));
    struct stat target {};
    // stat() follows the link, so a link to nothing, or a link loop, fails here.
    if (::stat(name.constData(), &target) != 0)
        return problemOf(name, link, QStringLiteral("это ссылка на файл, которого нет"));
    // The folder the link lives in, as the kernel reaches it.
    const qsizetype slash = name.lastIndexOf('/');
    // "/a" gives "/" (its slash is at 0) and "/a/b" gives "/a".
    const QByteArray folderName = slash <= 0 ? QByteArray("/") : name.left(slash);
    struct stat folder {};
    // O_PATH is enough for fstat, and OthersMayWrite reads the access list of such a descriptor
    // through /proc.
    const Fd folderFd{::open(folderName.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (folderFd.fd < 0 || ::fstat(folderFd.fd, &folder) != 0)
        return unreadable(folderName, errno);
    if (!trustedOwner(folder.st_uid))
        return problemOf(folderName, folder, QStringLiteral("ссылка лежит в папке другого пользователя"));
    if (OthersMayWrite(folderFd.fd, folder))
        return problemOf(folderName, folder, QStringLiteral("ссылка лежит в папке, в которую могут писать другие пользователи"));
    return std::nullopt;
}

namespace {

// Opens folder `name` of `parent` (made 0700 when missing), never through a link. `own`: it
// must be the effective user's; else root's will do, and a sticky one too (a folder above).
int openFolderAt(int parent, const QByteArray &name, const QString &shown, bool own, bool closeIt, bool *narrowed,
                 QString *why)
{
    bool created = true;
    // Making the folder first means a name that is already taken shows up as EEXIST; whatever
    // holds it is then opened and judged like an old folder.
    if (::mkdirat(parent, name.constData(), 0700) != 0) {
        if (errno != EEXIST) {
            *why = QStringLiteral("не удалось создать папку %1: %2").arg(shown, systemText(errno));
            return -1;
        }
        created = false;
    }
    // O_NOFOLLOW makes a link at this name fail, and fstatat below tells that case apart from
    // other errors.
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
    // Closes the descriptor on every early return; it is released at the end when the folder is
    // handed to the caller.
    Fd guard{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = QStringLiteral("%1 — не папка").arg(shown);
        return -1;
    }
    if (own ? st.st_uid != ::geteuid() : !trustedOwner(st.st_uid)) {
        *why = QStringLiteral("папка %1 принадлежит другому пользователю (uid %2)").arg(shown).arg(st.st_uid);
        return -1;
    }
    // The user's own folders are closed to the group whoever is in it.
    const bool othersWrite = (own && (st.st_mode & (S_IWGRP | S_IWOTH))) || OthersMayWrite(fd, st);
    if (othersWrite && (own || !(st.st_mode & S_ISVTX))) {
        *why = QStringLiteral("в папку %1 могут писать другие пользователи (права %2)").arg(shown, modeText(st.st_mode));
        return -1;
    }
    // mkdirat's 0700 passes through the umask, so a new folder can come out narrower, such as 0500
    // under umask 0200. Only an existing folder that closeIt shut counts as narrowed.
    if ((closeIt || created) && (st.st_mode & 07777) != 0700) {
        // A new folder may lack bits under an unusual umask; an old one may be readable by others.
        if (::fchmod(fd, 0700) != 0) {
            *why = QStringLiteral("не удалось закрыть папку %1 для других: %2").arg(shown, systemText(errno));
            return -1;
        }
        if (!created && closeIt)
            *narrowed = true;
    }
    guard.fd = -1;
    return fd;
}

} // namespace

PrivateFolder MakePrivateFolder(const QString &path, int ownParts, bool closeLast)
{
    PrivateFolder result;
    const QByteArray written = absolute(QDir::cleanPath(path));
    result.folder = QFile::decodeName(written);
    QByteArrayList parts;
    for (const QByteArray &part : written.split('/')) {
        if (!part.isEmpty())
            parts << part;
    }
    // For "/a/b/c" there are three parts, so ownParts may be 1 to 3.
    if (ownParts < 1 || ownParts > parts.size()) {
        result.problem = QStringLiteral("папка %1 не может быть своей").arg(result.folder);
        return result;
    }
    // Example: "/home/u/app/db" with ownParts 2 gives above = 2, so "home" and "u" may be root's
    // or sticky, while "app" and "db" must be the user's.
    const qsizetype above = parts.size() - ownParts;

    // The folders above, up to the deepest that exists: trusted as written and as resolved.
    QByteArray existing = "/";
    qsizetype have = 0;
    // Stops at the first name lstat cannot find; existing stays "/" when even the first part is
    // missing.
    for (; have < above; ++have) {
        const QByteArray next = (existing == "/" ? QByteArray() : existing) + '/' + parts.at(have);
        struct stat st {};
        if (::lstat(next.constData(), &st) != 0)
            break;
        existing = next;
    }
    // lastIsAbove judges existing as a folder on the way, so a sticky shared folder such as /tmp
    // is accepted.
    if (std::optional<TrustProblem> p = untrusted(existing, TrustedEntry::Folder, true)) {
        result.problem = folderProblemText(*p);
        return result;
    }
    char resolved[PATH_MAX];
    // The walk has approved every link on the way, so the resolved path leads to the same folders.
    if (!::realpath(existing.constData(), resolved)) {
        result.problem = QStringLiteral("папка %1 недоступна: %2").arg(QFile::decodeName(existing), systemText(errno));
        return result;
    }
    QByteArray sofar(resolved);
    Fd fd{::open(resolved, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (fd.fd < 0) {
        result.problem = QStringLiteral("не удалось открыть папку %1: %2").arg(QFile::decodeName(sofar), systemText(errno));
        return result;
    }
    // The rest, made or opened one by one from the descriptor above, so no link is followed.
    for (qsizetype i = have; i < parts.size(); ++i) {
        sofar = (sofar == "/" ? QByteArray() : sofar) + '/' + parts.at(i);
        const bool own = i >= above;
        const bool last = i + 1 == parts.size();
        Fd next{openFolderAt(fd.fd, parts.at(i), QFile::decodeName(sofar), own, last && closeLast, &result.narrowed,
                             &result.problem)};
        if (next.fd < 0) {
            // Reports the path as it was reached (resolved prefix, then the remaining names as
            // written); openFolderAt has already set problem.
            result.folder = QFile::decodeName(sofar);
            for (qsizetype j = i + 1; j < parts.size(); ++j)
                result.folder += QLatin1Char('/') + QFile::decodeName(parts.at(j));
            return result;
        }
        // After the swap, fd holds the new folder, and next closes the old one when the iteration
        // ends.
        std::swap(fd.fd, next.fd);
    }
    result.folder = QFile::decodeName(sofar);
    return result;
}

void LeaveStartFolder()
{
    // "/" belongs to root and nobody else may write it.
    if (::chdir("/") != 0)
        std::abort(); // cannot happen: "/" is always there and searchable
}
