// PrepareTrustedFolder on Windows: the folder itself opened, never through a reparse point, and
// then judged as any folder is. Nothing is made: a missing folder is left to the step that
// uses it.
#include "base/file_trust.h"

#include <QDir>
#include <windows.h>

std::optional<TrustProblem> PrepareTrustedFolder(const QString &path)
{
    const QString native = QDir::toNativeSeparators(QDir::cleanPath(path));
    const HANDLE h = ::CreateFileW(reinterpret_cast<LPCWSTR>(native.utf16()), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt; // missing (or unreadable): the step that uses it says so
    BY_HANDLE_FILE_INFORMATION info {};
    const bool read = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    if (!read || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
        || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        TrustProblem p;
        p.path = native;
        p.isLink = read && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        p.reason = p.isLink ? QStringLiteral("это ссылка, а не папка") : QStringLiteral("это не папка");
        return p;
    }
    return UntrustedEntry(path, TrustedEntry::Folder);
}
