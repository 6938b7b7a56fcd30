// A path judged entry by entry through descriptors, so that no entry can be swapped between
// its check and the next step, and a missing part is never trusted where others could make it.
#include "base/file_trust_posix.h"

#include <QByteArrayList>
#include <QFile>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace file_trust {

namespace {

constexpr int kMaxLinks = 40;    // as the kernel allows
constexpr int kMaxRemakes = 3;   // a name that keeps appearing and vanishing under us

// One entry as its descriptor shows it. `last`: the entry asked for, not a folder on its way.
std::optional<TrustProblem> judge(int fd, const QByteArray &path, const struct stat &st, bool last, TrustedEntry kind)
{
    if (!trustedOwner(st.st_uid))
        return problemOf(path, st, QStringLiteral("принадлежит другому пользователю"));
    if (S_ISLNK(st.st_mode)) {
        if (last && kind == TrustedEntry::File)
            return problemOf(path, st, QStringLiteral("это символическая ссылка, а не файл"));
        return std::nullopt; // its folder was judged; where it leads is walked next
    }
    QString whom;
    if (S_ISDIR(st.st_mode)) {
        if ((last || !(st.st_mode & S_ISVTX)) && OthersMayWrite(fd, st, &whom))
            return problemOf(path, st, QStringLiteral("в папку могут писать другие пользователи: %1").arg(whom));
        if (last && kind == TrustedEntry::File)
            return problemOf(path, st, QStringLiteral("это папка, а не файл"));
        return std::nullopt;
    }
    if (!last || kind == TrustedEntry::Folder)
        return problemOf(path, st, QStringLiteral("это не папка"));
    if (!S_ISREG(st.st_mode))
        return problemOf(path, st, QStringLiteral("это не обычный файл"));
    if (OthersMayWrite(fd, st, &whom))
        return problemOf(path, st, QStringLiteral("в файл могут писать другие пользователи: %1").arg(whom));
    return std::nullopt;
}

QByteArrayList partsOf(const QByteArray &path)
{
    QByteArrayList parts;
    for (const QByteArray &part : path.split('/')) {
        if (!part.isEmpty() && part != ".")
            parts << part;
    }
    return parts;
}

QByteArray joined(const QByteArray &folder, const QByteArray &name)
{
    return (folder == "/" ? QByteArray() : folder) + '/' + name;
}

QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

} // namespace

std::optional<TrustProblem> WalkTrusted(const QByteArray &path, TrustedEntry kind, bool lastIsAbove, bool makeMissing)
{
    Fd folder{::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    struct stat folderSt {};
    if (folder.fd < 0 || ::fstat(folder.fd, &folderSt) != 0)
        return unreadable("/", errno);
    if (std::optional<TrustProblem> p = judge(folder.fd, "/", folderSt, false, kind))
        return p;
    QByteArray shown = "/";
    QByteArrayList todo = partsOf(path);
    int links = 0;
    int remakes = 0;
    while (!todo.isEmpty()) {
        const QByteArray name = todo.takeFirst();
        const bool last = todo.isEmpty() && !lastIsAbove;
        const QByteArray here = name == ".." ? parentOf(shown) : joined(shown, name);
        Fd entry{::openat(folder.fd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
        if (entry.fd < 0) {
            if (errno != ENOENT)
                return unreadable(here, errno);
            // Nothing below a folder only the user and root may change can appear but by them.
            if (!OthersMayWrite(folder.fd, folderSt))
                return std::nullopt;
            const bool aFolder = !todo.isEmpty() || lastIsAbove || kind == TrustedEntry::Folder;
            if (!makeMissing || !aFolder || ++remakes > kMaxRemakes) {
                TrustProblem p;
                p.path = QFile::decodeName(here);
                p.exists = false;
                p.reason = QStringLiteral("не существует, а создать его в папке %1 (права %2) могут другие пользователи")
                               .arg(QFile::decodeName(shown), modeText(folderSt.st_mode));
                return p;
            }
            // Made by us, for us; whatever got there first is opened and judged below.
            if (::mkdirat(folder.fd, name.constData(), 0700) != 0 && errno != EEXIST)
                return unreadable(here, errno);
            todo.prepend(name);
            continue;
        }
        struct stat st {};
        if (::fstat(entry.fd, &st) != 0)
            return unreadable(here, errno);
        if (std::optional<TrustProblem> p = judge(entry.fd, here, st, last, kind))
            return p;
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks)
                return unreadable(here, ELOOP);
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(entry.fd, "", target, sizeof target);
            if (n <= 0 || size_t(n) >= sizeof target)
                return unreadable(here, n < 0 ? errno : ENAMETOOLONG);
            const QByteArray to(target, n);
            todo = partsOf(to) + todo;
            if (to.startsWith('/')) {
                ::close(folder.fd);
                folder.fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                shown = "/";
                if (folder.fd < 0 || ::fstat(folder.fd, &folderSt) != 0)
                    return unreadable("/", errno);
            }
            continue;
        }
        if (todo.isEmpty())
            return std::nullopt;
        if (!S_ISDIR(st.st_mode))
            return problemOf(here, st, QStringLiteral("это не папка"));
        std::swap(folder.fd, entry.fd);
        folderSt = st;
        shown = here;
    }
    return std::nullopt;
}

} // namespace file_trust
