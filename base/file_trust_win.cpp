#include "base/file_trust.h"

#include <QDir>
#include <QFileInfo>
#include <windows.h>

// On Windows a profile's folders (%APPDATA%, %LOCALAPPDATA%) are the user's alone by their
// inherited rights, and Program Files is written by administrators only. What is judged here
// is what a file's kind says: a link (a reparse point) is never taken for a file, and a
// folder the program makes must be a real folder. Owners and rights are not read.

namespace {
bool isReparsePoint(const QString &path)
{
    const DWORD attributes = ::GetFileAttributesW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TrustProblem linkProblem(const QString &path)
{
    TrustProblem p;
    p.path = QDir::toNativeSeparators(path);
    p.isLink = true;
    p.reason = QStringLiteral("это ссылка, а не файл");
    return p;
}
} // namespace

QString TrustProblem::ownerAndMode() const
{
    return reason;
}

std::optional<TrustProblem> UntrustedEntry(const QString &path, TrustedEntry kind)
{
    if (kind == TrustedEntry::File && isReparsePoint(path))
        return linkProblem(path);
    return std::nullopt;
}

std::optional<TrustProblem> UnsafeLinkToReplace(const QString &path)
{
    if (isReparsePoint(path))
        return linkProblem(path);
    return std::nullopt;
}

PrivateFolder MakePrivateFolder(const QString &path, int, bool)
{
    PrivateFolder result;
    result.folder = QDir::cleanPath(path);
    const QFileInfo info(result.folder);
    if (info.exists() && (!info.isDir() || isReparsePoint(result.folder)))
        result.problem = QStringLiteral("«%1» — не папка").arg(QDir::toNativeSeparators(result.folder));
    else if (!QDir().mkpath(result.folder))
        result.problem = QStringLiteral("не удалось создать «%1»").arg(QDir::toNativeSeparators(result.folder));
    return result;
}

void LeaveStartFolder()
{
    // The system folder: only administrators write it.
    wchar_t system[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        ::SetCurrentDirectoryW(system);
}
