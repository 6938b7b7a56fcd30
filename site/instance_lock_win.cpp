#include "site/instance_lock.h"

#include <QDir>
#include <windows.h>

namespace {
QString SystemErrorText(DWORD error)
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString result = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(error);
    LocalFree(text);
    return result;
}

HANDLE OpenLockFile(const QString &path, DWORD access, DWORD disposition)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    // Shared for reading and writing: only the byte-range lock decides who holds the site.
    return CreateFileW(native.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}
} // namespace

InstanceLock::~InstanceLock()
{
    release();
}

QString InstanceLock::lockFilePath(const QString &folder)
{
    QString f = folder;
    if (!f.isEmpty() && !f.endsWith(QLatin1Char('/')) && !f.endsWith(QLatin1Char('\\')))
        f += QLatin1Char('/');
    return f + QStringLiteral("settings.ini.lock");
}

InstanceLock::State InstanceLock::acquire(const QString &folder)
{
    release();
    m_path = lockFilePath(folder);
    HANDLE file = OpenLockFile(m_path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE)
        file = OpenLockFile(m_path, GENERIC_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        // A folder the user cannot write and no lock file in it: lock settings.ini itself.
        const DWORD why = GetLastError();
        const QString settings = folder + (folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/"))
            + QStringLiteral("settings.ini");
        file = OpenLockFile(settings, GENERIC_READ, OPEN_EXISTING);
        if (file == INVALID_HANDLE_VALUE) {
            m_error = SystemErrorText(why);
            return m_state = State::Unavailable;
        }
        m_path = settings;
    }
    // The first byte, exclusively, without waiting. The system releases it when the process
    // ends, however it ends.
    OVERLAPPED at{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD why = GetLastError();
        CloseHandle(file);
        if (why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING)
            return m_state = State::HeldByOther;
        m_error = SystemErrorText(why);
        return m_state = State::Unavailable;
    }
    m_fd = reinterpret_cast<qintptr>(file);
    return m_state = State::Held;
}

void InstanceLock::release()
{
    if (m_fd != -1) {
        HANDLE file = reinterpret_cast<HANDLE>(m_fd);
        OVERLAPPED at{};
        UnlockFileEx(file, 0, 1, 0, &at);
        CloseHandle(file);
        m_fd = -1;
    }
    m_state = State::Unavailable;
    m_error.clear();
}
