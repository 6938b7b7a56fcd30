#pragma once
// Makes a file or folder read-only for a fault test, and puts it back.
#include <QFile>
#include <QString>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Read-only as the operator's file manager makes it. Root writes through permission bits,
// so there the file or folder is made immutable instead, which holds for root as well.
class ReadOnly {
public:
    explicit ReadOnly(const QString &path) : m_path(path)
    {
        if (::geteuid() != 0) {
            m_mode = QFile::permissions(path);
            m_ok = QFile::setPermissions(path, m_mode & ~(QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup
                                                          | QFile::WriteOther));
            return;
        }
        m_immutable = true;
        m_ok = setFlag(true);
        if (!m_ok)
            m_error = QStringLiteral("chattr +i refused here: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    }
    ~ReadOnly()
    {
        if (!m_ok)
            return;
        if (m_immutable)
            setFlag(false);
        else
            QFile::setPermissions(m_path, m_mode);
    }
    bool isOk() const { return m_ok; }
    QString errorText() const { return m_error; }

private:
    bool setFlag(bool on)
    {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QString m_path;
    QFile::Permissions m_mode;
    bool m_immutable = false;
    bool m_ok = false;
    QString m_error;
};

} // namespace

#define REQUIRE_READ_ONLY(guard)                                                                                       \
    do {                                                                                                               \
        if (!(guard).isOk())                                                                                           \
            QSKIP(qPrintable((guard).errorText()));                                                                    \
    } while (0)
