#include "download/export_file.h"
#include "base/file_trust.h"
#include "base/movrel_error.h"
#include "download/event_records.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// The export folder is opened once; every later step names entries relative to that
// descriptor. The list goes into a new file made there with O_EXCL (so nothing anyone planted
// is ever opened), and is renamed onto the chosen name, which replaces the name itself and never
// writes through whatever the name is.

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QString systemText(int err)
{
    return QString::fromLocal8Bit(strerror(err));
}

// Ends the export with `message` ("... \"%1\": %2", the path and the system's words); the
// detail gives the same words with their number.
[[noreturn]] void fail(const QString &message, const QString &path, int err)
{
    const QString why = systemText(err);
    throw MovrelError(message.arg(path, why), QStringLiteral("%1: %2 (errno %3)").arg(path, why).arg(err));
}

QString ownerAndModeOf(const QString &path, const struct stat &st, const QString &reason)
{
    TrustProblem p;
    p.path = path;
    p.owner = st.st_uid;
    p.mode = st.st_mode & 07777;
    p.reason = reason;
    char buffer[4096];
    struct passwd pw {};
    struct passwd *pwFound = nullptr;
    p.ownerName = ::getpwuid_r(st.st_uid, &pw, buffer, sizeof buffer, &pwFound) == 0 && pwFound
        ? QString::fromLocal8Bit(pw.pw_name)
        : QString::number(st.st_uid);
    struct group gr {};
    struct group *grFound = nullptr;
    p.group = ::getgrgid_r(st.st_gid, &gr, buffer, sizeof buffer, &grFound) == 0 && grFound
        ? QString::fromLocal8Bit(gr.gr_name)
        : QString::number(st.st_gid);
    return p.ownerAndMode();
}

// The export of `chosen` is refused: `reason` says why, the detail names the entry at fault.
[[noreturn]] void refuse(const QString &chosen, const QString &reason, const QString &entry, const struct stat *st)
{
    const QString what = st ? ownerAndModeOf(entry, *st, reason) : reason;
    const QString why = entry == chosen ? reason : QStringLiteral("%1 (%2: %3)").arg(reason, entry, what);
    throw MovrelError(QStringLiteral("Файл \"%1\" не сохранён: %2").arg(chosen, why), QStringLiteral("%1: %2").arg(entry, what));
}

// What may stand under the name that is replaced: nothing, or a plain file of the user's own
// that the user may write (a file made read-only is left alone, as the user asked). Anything
// else (another user's file, a pipe, a device, a folder) is never opened nor replaced.
void refuseUnlessOwnPlainFile(const struct stat &st, const QString &chosen, const QString &entry)
{
    if (S_ISDIR(st.st_mode))
        refuse(chosen, QStringLiteral("это папка"), entry, nullptr);
    if (!S_ISREG(st.st_mode))
        refuse(chosen, QStringLiteral("это не обычный файл"), entry, &st);
    if (st.st_uid != ::geteuid())
        refuse(chosen, QStringLiteral("это файл другого пользователя"), entry, &st);
    if (::geteuid() != 0 && !(st.st_mode & S_IWUSR))
        fail(QStringLiteral("Не удалось создать файл \"%1\": %2"), chosen, EACCES);
}

// Writes `bytes` as a new file in `folder` and renames it onto `name`. `old`: what the name
// held when it was looked at (nullptr: nothing), whose mode and group the new file takes.
void replaceName(int folder, const QByteArray &name, const struct stat *old, const QString &chosen,
                 const QString &entry, const QByteArray &bytes)
{
    // Removed on every way out but the rename. Only its name is removed: in a folder others
    // may write, whatever they put under that name meanwhile is not followed.
    struct Temporary {
        int folder;
        QByteArray name;
        bool renamed = false;
        ~Temporary()
        {
            if (!renamed && !name.isEmpty())
                ::unlinkat(folder, name.constData(), 0);
        }
    } temporary{folder, QByteArray()};
    Fd file;
    for (int attempt = 0; attempt < 32 && file.fd < 0; ++attempt) {
        const QByteArray candidate = '.' + name.left(200) + '.' + QByteArray::number(QRandomGenerator::system()->generate(), 36);
        file.fd = ::openat(folder, candidate.constData(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
        if (file.fd >= 0)
            temporary.name = candidate;
        else if (errno != EEXIST)
            fail(QStringLiteral("Не удалось создать файл \"%1\": %2"), chosen, errno);
    }
    if (file.fd < 0)
        fail(QStringLiteral("Не удалось создать файл \"%1\": %2"), chosen, EEXIST);

    // The list of who went where and when is for its owner: a new file is 0600 whatever the
    // umask; one replaced keeps its mode, and its group when the user may give that group.
    mode_t mode = S_IRUSR | S_IWUSR;
    if (old) {
        mode = old->st_mode & 0777;
        struct stat made {};
        if (::fstat(file.fd, &made) == 0 && made.st_gid != old->st_gid && ::fchown(file.fd, uid_t(-1), old->st_gid) != 0)
            mode &= ~mode_t(S_IRWXG); // not shown to a group the old file was not shown to
    }
    if (::fchmod(file.fd, mode) != 0)
        fail(QStringLiteral("Не удалось создать файл \"%1\": %2"), chosen, errno);

    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(file.fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(QStringLiteral("Не удалось записать файл \"%1\": %2"), chosen, n < 0 ? errno : ENOSPC);
        done += n;
    }
    if (::fsync(file.fd) != 0)
        fail(QStringLiteral("Не удалось записать файл \"%1\": %2"), chosen, errno);
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0)
        fail(QStringLiteral("Не удалось записать файл \"%1\": %2"), chosen, errno);

    // The name once more, just before it is replaced: what was planted there meanwhile is
    // refused as it would have been at first.
    struct stat now {};
    if (::fstatat(folder, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(now.st_mode))
            refuse(chosen,
                   now.st_uid != ::geteuid() ? QStringLiteral("это ссылка другого пользователя")
                                             : QStringLiteral("это ссылка, а не файл"),
                   entry, &now);
        refuseUnlessOwnPlainFile(now, chosen, entry);
    } else if (errno != ENOENT) {
        fail(QStringLiteral("Не удалось записать файл \"%1\": %2"), chosen, errno);
    }
    if (::renameat(folder, temporary.name.constData(), folder, name.constData()) != 0)
        fail(QStringLiteral("Не удалось записать файл \"%1\": %2"), chosen, errno);
    temporary.renamed = true;
    ::fsync(folder); // the new name on disk too; some file systems cannot, which costs nothing
}

// The folder part and the last part of `path`, relative to nothing when `path` is absolute.
void split(const QByteArray &path, QByteArray *folder, QByteArray *name)
{
    const qsizetype slash = path.lastIndexOf('/');
    *folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    *name = path.mid(slash + 1);
}

QString shownIn(const QString &folderShown, const QByteArray &name)
{
    return folderShown.endsWith(QLatin1Char('/')) ? folderShown + QFile::decodeName(name)
                                                  : folderShown + QLatin1Char('/') + QFile::decodeName(name);
}

// The entry `name` of `folder` (shown as `entry`) is to hold the list.
void writeAt(int folder, const QString &folderShown, const QByteArray &name, const QString &chosen,
             const QByteArray &bytes, int linksFollowed)
{
    const QString entry = shownIn(folderShown, name);
    if (name.isEmpty() || name == "." || name == "..")
        refuse(chosen, QStringLiteral("это папка"), entry, nullptr);
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            fail(QStringLiteral("Не удалось создать файл \"%1\": %2"), chosen, errno);
        if (linksFollowed > 0) // the link led nowhere a moment ago
            refuse(chosen, QStringLiteral("это ссылка на файл, которого нет"), entry, nullptr);
        return replaceName(folder, name, nullptr, chosen, entry, bytes);
    }
    if (!S_ISLNK(st.st_mode)) {
        refuseUnlessOwnPlainFile(st, chosen, entry);
        return replaceName(folder, name, &st, chosen, entry, bytes);
    }

    // A link: followed only as the rule for links to replace says, judged in this folder as
    // the descriptor holds it, never by the folder's name again.
    if (linksFollowed >= 8)
        refuse(chosen, QStringLiteral("слишком много ссылок подряд"), entry, nullptr);
    if (st.st_uid != ::geteuid())
        refuse(chosen, QStringLiteral("это ссылка другого пользователя"), entry, &st);
    const QString byDescriptor = QStringLiteral("/proc/self/fd/%1").arg(folder);
    struct stat held {};
    struct stat seen {};
    if (::fstat(folder, &held) != 0 || ::stat(QFile::encodeName(byDescriptor).constData(), &seen) != 0
        || seen.st_dev != held.st_dev || seen.st_ino != held.st_ino)
        refuse(chosen, QStringLiteral("ссылку нельзя проверить (нет /proc)"), entry, &st);
    if (const std::optional<TrustProblem> p = UnsafeLinkToReplace(byDescriptor + QLatin1Char('/') + QFile::decodeName(name))) {
        QString at = p->path;
        if (at == byDescriptor || at.startsWith(byDescriptor + QLatin1Char('/')))
            at = folderShown + at.mid(byDescriptor.size());
        QString what = p->ownerAndMode();
        what.replace(byDescriptor, folderShown);
        throw MovrelError(QStringLiteral("Файл \"%1\" не сохранён: %2")
                              .arg(chosen, at == chosen ? p->reason : QStringLiteral("%1 (%2: %3)").arg(p->reason, at, what)),
                          QStringLiteral("%1: %2").arg(at, what));
    }
    char target[PATH_MAX + 1];
    const ssize_t length = ::readlinkat(folder, name.constData(), target, PATH_MAX);
    if (length <= 0)
        fail(QStringLiteral("Не удалось открыть файл \"%1\": %2"), chosen, length < 0 ? errno : ENOENT);
    const QByteArray to(target, length);
    QByteArray targetFolder, targetName;
    split(to, &targetFolder, &targetName);
    // The file behind the link is replaced the same way, in its own folder.
    const Fd next(::openat(folder, targetFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (next.fd < 0)
        fail(QStringLiteral("Не удалось открыть файл \"%1\": %2"), chosen, errno);
    const QString nextShown = to.startsWith('/') ? QFile::decodeName(targetFolder) : shownIn(folderShown, targetFolder);
    writeAt(next.fd, nextShown, targetName, chosen, bytes, linksFollowed + 1);
}

// Opens the folder the export goes into. A link as its last part is followed only when it is
// the user's own or root's (as for the site's folders).
int openExportFolder(const QByteArray &folder, const QString &chosen)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    const int err = errno;
    struct stat st {};
    if (::lstat(folder.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (st.st_uid != ::geteuid() && st.st_uid != 0)
            refuse(chosen, QStringLiteral("папка — ссылка другого пользователя"), QFile::decodeName(folder), &st);
        const int followed = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (followed >= 0)
            return followed;
    }
    fail(QStringLiteral("Не удалось создать файл \"%1\": %2"), chosen, err);
}

template <class Lines>
void writeEventListFile(const QString &path, const Lines &eventList)
{
    const QByteArray bytes = EventListFileBytes(eventList);
    const QFileInfo chosen(path);
    QByteArray folder, name;
    split(QFile::encodeName(chosen.absoluteFilePath()), &folder, &name);
    if (path.endsWith(QLatin1Char('/')))
        name.clear();
    const Fd dir(openExportFolder(folder, path));
    writeAt(dir.fd, QFile::decodeName(folder), name, path, bytes, 0);
}

} // namespace

void WriteEventListFile(const QString &path, const QStringList &eventList)
{
    writeEventListFile(path, eventList);
}

void WriteEventListFile(const QString &path, const LineBlock &eventList)
{
    writeEventListFile(path, eventList);
}
