// settings.ini on disk (POSIX): read with a size limit, written atomically keeping owner and mode.
#include "site/settings_ini_file.h"
#include "base/file_trust_posix.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString SystemErrorText(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

} // namespace

// Anything that is not a regular file (a device such as /dev/zero behind a link, a folder, a
// FIFO) is refused. O_NONBLOCK: a FIFO put in its place must not hold the program at start.
IniFile ReadIniFile(const QString &path)
{
    IniFile file;
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    const bool judged = SettingsJudgedWhenRead(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (judged ? O_NOFOLLOW : 0));
    if (fd < 0) {
        if (errno == ENOENT)
            return file; // no file yet
        if (judged && errno == ELOOP)
            throw SettingsReadFailure(path, QStringLiteral("это символическая ссылка, а не файл"));
        throw SettingsReadFailure(path, SystemErrorText(errno));
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    // The file read is the file judged: its owner, mode and access list, by this descriptor.
    if (judged) {
        if (const std::optional<TrustProblem> problem = UntrustedOpenFile(fd, path))
            throw SettingsReadFailure(path, problem->reason + QStringLiteral(" (") + problem->ownerAndMode() + QLatin1Char(')'));
    }
    if (::fstat(fd, &st) != 0)
        throw SettingsReadFailure(path, SystemErrorText(errno));
    if (!S_ISREG(st.st_mode))
        throw SettingsReadFailure(path, QStringLiteral("это не обычный файл"));
    if (st.st_size > kMaxSettingsSize)
        throw SettingsReadFailure(path, QStringLiteral("файл больше 1 МБ"));
    file.exists = true;
    file.owner = st.st_uid;
    file.group = st.st_gid;
    file.mode = st.st_mode & 07777;
    file.content.resize(qsizetype(st.st_size));
    qsizetype done = 0;
    // Read to the end, at most one byte past the limit, in case the file grows meanwhile.
    for (;;) {
        if (done == file.content.size()) {
            if (done > kMaxSettingsSize)
                throw SettingsReadFailure(path, QStringLiteral("файл больше 1 МБ"));
            file.content.resize(done + 4096);
        }
        const ssize_t n = ::read(fd, file.content.data() + done, size_t(file.content.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw SettingsReadFailure(path, SystemErrorText(errno));
        }
        if (n == 0)
            break;
        done += n;
    }
    file.content.resize(done);
    return file;
}

namespace {

bool WriteAllAt(int fd, const char *data, qsizetype size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(size), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

// Writes settings.ini over its own bytes, keeping its inode, owner and mode: for a file the
// operator may write in a folder where no new file can be made (an installed layout), or
// that belongs to another user. The new length is claimed first by writing the part past
// the old end; when that falls short (disk full, file size limit) the file is cut back to
// its old length, so the old bytes stay. Only then is the old part overwritten.
void WriteInPlace(const QString &path, const QByteArray &old, const QByteArray &updated)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw SettingsWriteFailure(path, SystemErrorText(errno));
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != off_t(old.size()))
        throw SettingsWriteFailure(path, QStringLiteral("файл изменился во время записи"));

    const qsizetype oldSize = old.size();
    if (updated.size() > oldSize) {
        if (!WriteAllAt(fd, updated.constData() + oldSize, updated.size() - oldSize, off_t(oldSize))
            || ::fsync(fd) != 0) {
            const QString why = SystemErrorText(errno);
            if (::ftruncate(fd, off_t(oldSize)) != 0)
                throw SettingsWriteFailure(path, why + QStringLiteral("; в конце файла остались лишние байты"));
            throw SettingsWriteFailure(path, why);
        }
    }
    const qsizetype head = std::min(oldSize, updated.size());
    if (!WriteAllAt(fd, updated.constData(), head, 0)) {
        const QString why = SystemErrorText(errno);
        // Blocks already in the file need no new space; put the old bytes back all the same.
        if (!WriteAllAt(fd, old.constData(), oldSize, 0) || ::ftruncate(fd, off_t(oldSize)) != 0)
            throw SettingsWriteFailure(path, why + QStringLiteral("; прежнее содержимое не восстановлено"));
        throw SettingsWriteFailure(path, why);
    }
    if ((updated.size() < oldSize && ::ftruncate(fd, off_t(updated.size())) != 0) || ::fsync(fd) != 0)
        throw SettingsWriteFailure(path, SystemErrorText(errno));
}

} // namespace

void ReplaceIniFile(const QString &iniPath, const IniFile &file, const QByteArray &updated)
{
    // Another user's file (written by a run as root, or a shared one the operator may write)
    // is written over in place, so it keeps its owner; so is a file in a folder where no
    // new file can be made.
    const bool othersFile = file.exists && file.owner != ::geteuid() && ::geteuid() != 0;
    if (othersFile)
        return WriteInPlace(iniPath, file.content, updated);

    QSaveFile out(iniPath);
    // Unbuffered: a short write (disk full) is seen here, before the rename, and the old file stays.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (file.exists && ::access(QFile::encodeName(iniPath).constData(), W_OK) == 0)
            return WriteInPlace(iniPath, file.content, updated);
        throw SettingsWriteFailure(iniPath, out.errorString());
    }
    if (file.exists) {
        // The new file takes the old one's owner and mode: a run as root must not hand the
        // operator's settings to root.
        // Where the group cannot be kept (not one of the operator's), the file is written
        // over in place instead.
        if (::fchown(out.handle(), file.owner, file.group) != 0
            || ::fchmod(out.handle(), file.mode) != 0) {
            out.cancelWriting();
            return WriteInPlace(iniPath, file.content, updated);
        }
    } else {
        // It may hold the database password: a new file is for its owner only.
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    if (out.write(updated) != updated.size() || !out.commit())
        throw SettingsWriteFailure(iniPath, out.errorString());
}

void CreateIniFile(const QString &iniPath, const QByteArray &bytes)
{
    QSaveFile out(iniPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw SettingsWriteFailure(iniPath, out.errorString());
    // It may hold the database password: for its owner only, whatever the site-wide file's mode.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (out.write(bytes) != bytes.size() || !out.commit())
        throw SettingsWriteFailure(iniPath, out.errorString());
}

QString MissingIniFileText()
{
    return SystemErrorText(ENOENT);
}
