#include "download/export_file.h"
#include "base/system_error_win.h"
#include "base/movrel_error.h"
#include "download/event_records.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>

// The export folder is held open while the export is written (not shared for deletion, so it
// cannot be renamed or replaced meanwhile). The list goes into a new file made there
// (CREATE_NEW: nothing anyone planted is opened), which is moved onto the chosen name: the name
// is replaced, never written through. The chosen name may hold only the user's own plain file.

namespace {

std::wstring wide(const QString &s)
{
    return s.toStdWString();
}

[[noreturn]] void fail(const QString &message, const QString &path, DWORD error)
{
    const QString why = WindowsErrorText(error);
    throw MovrelError(message.arg(path, why), QStringLiteral("%1: %2 (error %3)").arg(path, why).arg(error));
}

[[noreturn]] void refuse(const QString &path, const QString &reason)
{
    throw MovrelError(QStringLiteral("Файл \"%1\" не сохранён: %2").arg(path, reason),
                      QStringLiteral("%1: %2").arg(path, reason));
}

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
};

struct LocalMemory {
    HLOCAL p = nullptr;
    ~LocalMemory()
    {
        if (p)
            ::LocalFree(p);
    }
};

// The process's user, and the owner its new files get (an elevated administrator's files may
// belong to the Administrators group).
struct Me {
    std::unique_ptr<char[]> user, owner;
    PSID userSid() const { return reinterpret_cast<TOKEN_USER *>(user.get())->User.Sid; }
    PSID ownerSid() const { return reinterpret_cast<TOKEN_OWNER *>(owner.get())->Owner; }
};

std::unique_ptr<char[]> tokenPart(HANDLE token, TOKEN_INFORMATION_CLASS what)
{
    DWORD size = 0;
    ::GetTokenInformation(token, what, nullptr, 0, &size);
    if (size == 0)
        return nullptr;
    auto buffer = std::make_unique<char[]>(size);
    if (!::GetTokenInformation(token, what, buffer.get(), size, &size))
        return nullptr;
    return buffer;
}

bool whoAmI(Me *me)
{
    Handle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token.h))
        return false;
    me->user = tokenPart(token.h, TokenUser);
    me->owner = tokenPart(token.h, TokenOwner);
    return me->user && me->owner;
}

// What the chosen name holds, looked at without following a link and without opening a file's
// contents. nullptr when nothing; else its old access list, for the file that replaces it.
// Refuses a link, a folder, a device and another user's file.
std::shared_ptr<void> judgeName(const std::wstring &name, const QString &chosen, const Me &me)
{
    Handle h;
    h.h = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h.h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return nullptr;
        fail(QStringLiteral("Не удалось создать файл \"%1\": %2"), chosen, error);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(h.h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.h, &info))
        refuse(chosen, QStringLiteral("это не обычный файл"));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        refuse(chosen, QStringLiteral("это ссылка, а не файл"));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        refuse(chosen, QStringLiteral("это папка"));
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD got = ::GetSecurityInfo(h.h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                        nullptr, &dacl, nullptr, &sd);
    if (got != ERROR_SUCCESS)
        fail(QStringLiteral("Не удалось создать файл \"%1\": %2"), chosen, got);
    std::shared_ptr<void> old(sd, [](void *p) { ::LocalFree(p); });
    if (!owner || !(::EqualSid(owner, me.userSid()) || ::EqualSid(owner, me.ownerSid())))
        refuse(chosen, QStringLiteral("это файл другого пользователя"));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) // left alone, as the user asked
        fail(QStringLiteral("Не удалось создать файл \"%1\": %2"), chosen, ERROR_ACCESS_DENIED);
    return old;
}

// The access list of a new export: the user and SYSTEM, nothing inherited from the folder.
LocalMemory ownerOnly(const Me &me)
{
    LocalMemory sd;
    LocalMemory sidText;
    wchar_t *text = nullptr;
    if (!::ConvertSidToStringSidW(me.userSid(), &text))
        return sd;
    sidText.p = text;
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(text) + L")(A;;FA;;;SY)";
    PSECURITY_DESCRIPTOR made = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &made, nullptr))
        sd.p = made;
    return sd;
}

template <class Lines>
void writeEventListFile(const QString &path, const Lines &eventList)
{
    const QByteArray bytes = EventListFileBytes(eventList);
    const QFileInfo info(path);
    const QString folder = QDir::toNativeSeparators(info.absolutePath());
    const QString name = info.fileName();
    if (name.isEmpty() || path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
        refuse(path, QStringLiteral("это папка"));
    const std::wstring target = wide(QDir::toNativeSeparators(info.absoluteFilePath()));
    Me me;
    if (!whoAmI(&me))
        fail(QStringLiteral("Не удалось создать файл \"%1\": %2"), path, ::GetLastError());

    // The folder held until the end: it cannot be renamed or replaced by another one meanwhile.
    Handle pinned;
    pinned.h = ::CreateFileW(wide(folder).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (pinned.h == INVALID_HANDLE_VALUE)
        fail(QStringLiteral("Не удалось создать файл \"%1\": %2"), path, ::GetLastError());

    const std::shared_ptr<void> old = judgeName(target, path, me);
    LocalMemory sd = ownerOnly(me);
    if (!sd.p)
        fail(QStringLiteral("Не удалось создать файл \"%1\": %2"), path, ::GetLastError());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, sd.p, FALSE};

    std::wstring temporary;
    Handle file;
    for (int attempt = 0; attempt < 32 && file.h == INVALID_HANDLE_VALUE; ++attempt) {
        const QString candidate = folder + QLatin1String("\\.") + name.left(200) + QLatin1Char('.')
            + QString::number(QRandomGenerator::system()->generate(), 36);
        file.h = ::CreateFileW(wide(candidate).c_str(), GENERIC_WRITE | WRITE_DAC | DELETE, 0, &attributes, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file.h != INVALID_HANDLE_VALUE)
            temporary = wide(candidate);
        else if (::GetLastError() != ERROR_FILE_EXISTS)
            fail(QStringLiteral("Не удалось создать файл \"%1\": %2"), path, ::GetLastError());
    }
    if (file.h == INVALID_HANDLE_VALUE)
        fail(QStringLiteral("Не удалось создать файл \"%1\": %2"), path, ERROR_FILE_EXISTS);
    struct Remove {
        const std::wstring &name;
        Handle &file;
        bool moved = false;
        ~Remove()
        {
            if (moved)
                return;
            if (file.h != INVALID_HANDLE_VALUE) {
                ::CloseHandle(file.h);
                file.h = INVALID_HANDLE_VALUE;
            }
            ::DeleteFileW(name.c_str());
        }
    } remove{temporary, file};

    if (old) {
        // A file replaced keeps its access list, as its owner left it.
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        if (::GetSecurityDescriptorDacl(old.get(), &present, &dacl, &defaulted) && present && dacl
            && ::GetSecurityDescriptorControl(old.get(), &control, &revision)) {
            const SECURITY_INFORMATION which = DACL_SECURITY_INFORMATION
                | ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
            ::SetSecurityInfo(file.h, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
        }
    }
    for (qsizetype done = 0; done < bytes.size();) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<qsizetype>(bytes.size() - done, 1 << 20));
        if (!::WriteFile(file.h, bytes.constData() + done, chunk, &written, nullptr) || written == 0)
            fail(QStringLiteral("Не удалось записать файл \"%1\": %2"), path, written == 0 && ::GetLastError() == 0 ? ERROR_DISK_FULL : ::GetLastError());
        done += written;
    }
    if (!::FlushFileBuffers(file.h))
        fail(QStringLiteral("Не удалось записать файл \"%1\": %2"), path, ::GetLastError());
    ::CloseHandle(file.h);
    file.h = INVALID_HANDLE_VALUE;

    // The name once more, just before it is replaced: what was put there meanwhile is judged
    // as it would have been at first.
    judgeName(target, path, me);
    if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(QStringLiteral("Не удалось записать файл \"%1\": %2"), path, ::GetLastError());
    remove.moved = true;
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
