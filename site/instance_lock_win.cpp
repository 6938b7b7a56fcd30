#include "site/instance_lock.h"
#include "base/system_error_win.h"

#include <QCryptographicHash>
#include <QDir>
#include <QMutex>
#include <QSet>
#include <windows.h>

#include <iterator>

namespace {
HANDLE OpenLockFile(const QString &path, DWORD access, DWORD disposition)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    // Shared for reading and writing: only the byte-range lock decides who holds the site.
    return CreateFileW(native.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}
// The site folder as the system resolves it (links followed, the case the file system keeps),
// in upper case: every copy that opens the same folder, by whatever name, gets the same text.
QString CanonicalFolder(const QString &folder)
{
    const std::wstring native = QDir::toNativeSeparators(folder).toStdWString();
    const HANDLE dir = CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    QString result;
    if (dir != INVALID_HANDLE_VALUE) {
        wchar_t path[32768];
        const DWORD length = GetFinalPathNameByHandleW(dir, path, DWORD(std::size(path)), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length > 0 && length < std::size(path))
            result = QString::fromWCharArray(path, int(length));
        CloseHandle(dir);
    }
    if (result.isEmpty())
        result = QDir::toNativeSeparators(QDir::cleanPath(QDir(folder).absolutePath()));
    while (result.endsWith(QLatin1Char('\\')))
        result.chop(1);
    return result.toUpper();
}

// A mutex named after the site folder, in the namespace every session shares: it keeps two
// copies on one folder apart when no lock file can be opened there (a folder the user may
// only read), and it is taken by every copy, so one that has the lock file and one that has
// not still see each other. The system ends it with the process. Returns the handle, or
// nullptr with `held` set when another copy holds it (or another user's copy made it).
// A thread may take a mutex it owns again: the names this process holds are kept here, so
// that a second lock in the same process is refused as in another one.
QMutex g_heldNamesGuard;
QSet<QString> g_heldNames;

HANDLE TakeFolderMutex(const QString &folder, QString *heldName, bool *heldByOther, QString *error)
{
    *heldByOther = false;
    const QByteArray digest = QCryptographicHash::hash(CanonicalFolder(folder).toUtf8(), QCryptographicHash::Sha256).toHex();
    const QString qname = QStringLiteral("Global\\movrel-site-") + QString::fromLatin1(digest);
    const QMutexLocker locker(&g_heldNamesGuard);
    if (g_heldNames.contains(qname)) {
        *heldByOther = true;
        return nullptr;
    }
    const std::wstring name = qname.toStdWString();
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex) {
        const DWORD why = GetLastError();
        // Made by a copy another user runs on this folder: its list keeps others out.
        if (why == ERROR_ACCESS_DENIED)
            *heldByOther = true;
        else
            *error = WindowsErrorText(why);
        return nullptr;
    }
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        g_heldNames.insert(qname);
        *heldName = qname;
        return mutex;
    }
    CloseHandle(mutex);
    if (waited == WAIT_TIMEOUT)
        *heldByOther = true;
    else
        *error = WindowsErrorText(GetLastError());
    return nullptr;
}
} // namespace

InstanceLock::State InstanceLock::acquire(const QString &folder)
{
    release();
    m_path = lockFilePath(folder);
    bool heldByOther = false;
    HANDLE mutex = TakeFolderMutex(folder, &m_mutexName, &heldByOther, &m_error);
    if (heldByOther)
        return m_state = State::HeldByOther;
    m_mutex = reinterpret_cast<qintptr>(mutex);
    HANDLE file = OpenLockFile(m_path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE)
        file = OpenLockFile(m_path, GENERIC_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        // A folder the user cannot write and no lock file in it. settings.ini itself is never
        // locked: byte-range locks on Windows are mandatory, and every read of it would fail.
        // The folder's mutex alone keeps copies on this machine apart.
        const DWORD why = GetLastError();
        if (mutex)
            return m_state = State::Held;
        if (m_error.isEmpty())
            m_error = WindowsErrorText(why);
        return m_state = State::Unavailable;
    }
    // The first byte, exclusively, without waiting. The system releases it when the process
    // ends, however it ends; the lock file also keeps apart copies on other machines that use
    // a shared site folder.
    OVERLAPPED at{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD why = GetLastError();
        CloseHandle(file);
        if (why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING) {
            release();
            return m_state = State::HeldByOther;
        }
        if (mutex)
            return m_state = State::Held;
        m_error = WindowsErrorText(why);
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
    if (m_mutex != -1) {
        HANDLE mutex = reinterpret_cast<HANDLE>(m_mutex);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        m_mutex = -1;
        const QMutexLocker locker(&g_heldNamesGuard);
        g_heldNames.remove(m_mutexName);
        m_mutexName.clear();
    }
    m_state = State::Unavailable;
    m_error.clear();
}
