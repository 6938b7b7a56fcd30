#include "site/instance_lock.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Opens an existing regular file without following a link and without blocking on a
// FIFO someone put there; -1 otherwise.
int openRegular(const QByteArray &path, int flags, mode_t mode = 0)
{
    const int fd = ::open(path.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}
} // namespace

InstanceLock::State InstanceLock::acquire(const QString &folder)
{
    release();
    m_path = lockFilePath(folder);
    const QByteArray lockFile = QFile::encodeName(m_path);
    // For its owner only, like settings.ini beside it; one left readable by all by an older
    // version is narrowed. flock() also works on a descriptor open for reading, for a lock
    // file that is not ours to write.
    int fd = openRegular(lockFile, O_RDWR | O_CREAT, 0600);
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600)
            ::fchmod(fd, 0600);
    } else {
        // Another user's lock file that we may read still keeps the copies apart: flock()
        // works on a descriptor open for reading.
        fd = openRegular(lockFile, O_RDONLY);
    }
    if (fd < 0) {
        const int why = errno;
        struct stat st {};
        if (::lstat(lockFile.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != ::geteuid()) {
            // Someone else's lock file (a folder shared by a group): its copies lock that file,
            // so no other file can keep this copy apart from them.
            m_error = QStringLiteral("%1: %2, владелец uid %3, права %4")
                          .arg(m_path, QString::fromLocal8Bit(strerror(why)))
                          .arg(st.st_uid)
                          .arg(uint(st.st_mode & 07777), 4, 8, QLatin1Char('0'));
            return m_state = State::Foreign;
        }
        // A folder that is not writable (an installed layout) and has no lock file: lock
        // settings.ini itself. It is written in place there, so it keeps its inode.
        m_path = folder + (folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/"))
            + QStringLiteral("settings.ini");
        fd = openRegular(QFile::encodeName(m_path), O_RDONLY);
        if (fd < 0) {
            m_path = QFile::decodeName(lockFile);
            m_error = QString::fromLocal8Bit(strerror(why));
            return m_state = State::Unavailable;
        }
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        if (why == EWOULDBLOCK)
            return m_state = State::HeldByOther;
        m_error = QString::fromLocal8Bit(strerror(why));
        return m_state = State::Unavailable;
    }
    m_fd = fd;
    return m_state = State::Held;
}

void InstanceLock::release()
{
    if (m_fd >= 0) {
        ::flock(int(m_fd), LOCK_UN);
        ::close(int(m_fd));
        m_fd = -1;
    }
    m_state = State::Unavailable;
    m_error.clear();
}
