// settings.ini on disk (Windows): read with a size limit, written atomically (a temporary file
// beside it moved over it). A new file's rights come from its folder, the user's own profile
// folder or the site folder the administrator set up; a rewritten one keeps its own access list.
#include "site/settings_ini_file.h"
#include "base/system_error_win.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <windows.h>
#include <aclapi.h>

namespace {
// The access list of the file being replaced, and whether it is protected from its folder's.
struct OwnAccessList {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    bool isProtected = false;
    ~OwnAccessList() { LocalFree(descriptor); }
};
} // namespace

IniFile ReadIniFile(const QString &path)
{
    IniFile file;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return file;
    if (!info.isFile())
        throw SettingsReadFailure(path, QStringLiteral("это не обычный файл"));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw SettingsReadFailure(path, f.errorString());
    // At most one byte past the limit, in case the file grows meanwhile.
    file.content = f.read(kMaxSettingsSize + 1);
    if (f.error() != QFileDevice::NoError)
        throw SettingsReadFailure(path, f.errorString());
    if (file.content.size() > kMaxSettingsSize)
        throw SettingsReadFailure(path, QStringLiteral("файл больше 1 МБ"));
    file.exists = true;
    return file;
}

void CreateIniFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile out(path);
    // Unbuffered: a short write (disk full) is seen here, before the move, and the old file stays.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw SettingsWriteFailure(path, out.errorString());
    if (out.write(bytes) != bytes.size() || !out.commit())
        throw SettingsWriteFailure(path, out.errorString());
}

void ReplaceIniFile(const QString &path, const IniFile &old, const QByteArray &updated)
{
    if (!old.exists)
        return CreateIniFile(path, updated);
    const std::wstring target = QDir::toNativeSeparators(path).toStdWString();
    OwnAccessList own;
    DWORD rc = GetNamedSecurityInfoW(target.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &own.dacl,
                                     nullptr, &own.descriptor);
    if (rc != ERROR_SUCCESS)
        throw SettingsWriteFailure(path, WindowsErrorText(rc));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(own.descriptor, &control, &revision))
        own.isProtected = (control & SE_DACL_PROTECTED) != 0;

    // A new file beside it: its bytes, then the old file's access list, then moved over it.
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = target + L".new" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE | WRITE_DAC | READ_CONTROL, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (file == INVALID_HANDLE_VALUE)
        throw SettingsWriteFailure(path, WindowsErrorText(GetLastError()));
    DWORD written = 0;
    bool ok = WriteFile(file, updated.constData(), DWORD(updated.size()), &written, nullptr) && written == DWORD(updated.size())
        && FlushFileBuffers(file);
    DWORD why = ok ? ERROR_SUCCESS : GetLastError();
    if (ok && own.dacl) {
        const SECURITY_INFORMATION which = DACL_SECURITY_INFORMATION
            | (own.isProtected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
        why = SetSecurityInfo(file, SE_FILE_OBJECT, which, nullptr, nullptr, own.dacl, nullptr);
        ok = why == ERROR_SUCCESS;
    }
    CloseHandle(file);
    if (ok && !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        why = GetLastError();
        ok = false;
    }
    if (!ok) {
        DeleteFileW(temporary.c_str());
        throw SettingsWriteFailure(path, WindowsErrorText(why));
    }
}

QString MissingIniFileText()
{
    return QStringLiteral("файл не найден");
}
