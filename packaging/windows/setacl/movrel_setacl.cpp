// movrel-setacl.exe: the installer's helper for the folders only an administrator may change.
//   movrel-setacl protect FOLDER  creates FOLDER when missing (its parent must exist), makes
//                                 the Administrators group its owner and gives it a protected
//                                 access list: SYSTEM and Administrators full, Users read and
//                                 execute, inherited by what is made inside. An open list left
//                                 by hand or by an older version is replaced. Entries inside
//                                 that belong to someone else are named, one a line, and left
//                                 as they are: a file another user made is never made trusted.
//   movrel-setacl show PATH       prints PATH's owner and access list (SDDL), for checks.
// Exit status: 0 done; 1 failed (the reason on stderr); 3 done, but entries inside belong to
// another owner (listed on stdout). Plain Win32: no Qt, no C++ runtime DLL.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {
// Owner: Administrators. SYSTEM and Administrators: full; Users: read and execute (0x1200a9),
// for the folder, its subfolders and files. P: protected, nothing inherited from above.
const wchar_t kProtected[] = L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

void PrintError(const wchar_t *what, const std::wstring &path, DWORD error)
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::fwprintf(stderr, L"movrel-setacl: %ls %ls: %ls (%lu)\n", what, path.c_str(), text ? text : L"", error);
    LocalFree(text);
}

// The owners that may hold a file in an administrator's folder.
bool TrustedOwner(PSID owner)
{
    for (WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
        BYTE sid[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof sid;
        if (CreateWellKnownSid(type, nullptr, sid, &size) && EqualSid(owner, sid))
            return true;
    }
    // TrustedInstaller: S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464.
    PSID installer = nullptr;
    bool same = false;
    if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installer)) {
        same = EqualSid(owner, installer);
        LocalFree(installer);
    }
    if (same)
        return true;
    // The administrator who runs the installer.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    const bool mine = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)
        && EqualSid(owner, reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid);
    CloseHandle(token);
    return mine;
}

std::wstring SidText(PSID sid)
{
    wchar_t *text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text))
        return L"?";
    std::wstring result = text;
    LocalFree(text);
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        result = std::wstring(domain) + (domainSize ? L"\\" : L"") + name + L" (" + result + L")";
    return result;
}

// Names the entries under `folder` (not following links) whose owner is not trusted.
int ListForeign(const std::wstring &folder)
{
    int found = 0;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    do {
        if (!std::wcscmp(entry.cFileName, L".") || !std::wcscmp(entry.cFileName, L".."))
            continue;
        const std::wstring path = folder + L"\\" + entry.cFileName;
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                  nullptr, &sd) != ERROR_SUCCESS
            || !TrustedOwner(owner)) {
            std::wprintf(L"%ls\t%ls\n", path.c_str(), SidText(owner).c_str());
            ++found;
        } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            found += ListForeign(path);
        }
        LocalFree(sd);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return found;
}

// Takes the privileges an administrator holds but a process does not use by default: the
// owner of a folder someone else made can then be set.
void EnableOwnerPrivileges()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return;
    for (const wchar_t *name : {SE_TAKE_OWNERSHIP_NAME, SE_RESTORE_NAME}) {
        TOKEN_PRIVILEGES p{};
        p.PrivilegeCount = 1;
        p.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (LookupPrivilegeValueW(nullptr, name, &p.Privileges[0].Luid))
            AdjustTokenPrivileges(token, FALSE, &p, 0, nullptr, nullptr);
    }
    CloseHandle(token);
}

int Protect(std::wstring folder)
{
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        PrintError(L"cannot create", folder, GetLastError());
        return 1;
    }
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)
        || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        PrintError(L"not a folder (or a link)", folder, ERROR_DIRECTORY);
        return 1;
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtected, SDDL_REVISION_1, &sd, nullptr)) {
        PrintError(L"bad access list for", folder, GetLastError());
        return 1;
    }
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    GetSecurityDescriptorOwner(sd, &owner, &defaulted);
    EnableOwnerPrivileges();
    std::wstring name = folder;
    // The owner first: whoever made the folder keeps the right to change its list while owning it.
    DWORD rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
        PrintError(L"cannot set the owner of", folder, rc);
        LocalFree(sd);
        return 1;
    }
    rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, dacl, nullptr);
    LocalFree(sd);
    if (rc != ERROR_SUCCESS) {
        PrintError(L"cannot set the access list of", folder, rc);
        return 1;
    }
    return ListForeign(folder) ? 3 : 0;
}

int Show(const std::wstring &path)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD rc = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, nullptr, nullptr, &sd);
    if (rc != ERROR_SUCCESS) {
        PrintError(L"cannot read", path, rc);
        return 1;
    }
    wchar_t *text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                              &text, nullptr)) {
        PrintError(L"cannot write out", path, GetLastError());
        LocalFree(sd);
        return 1;
    }
    std::wprintf(L"%ls\n", text);
    LocalFree(text);
    LocalFree(sd);
    return 0;
}
} // namespace

int wmain(int argc, wchar_t *argv[])
{
    if (argc == 3 && !std::wcscmp(argv[1], L"protect"))
        return Protect(argv[2]);
    if (argc == 3 && !std::wcscmp(argv[1], L"show"))
        return Show(argv[2]);
    std::fwprintf(stderr, L"usage: movrel-setacl protect FOLDER | show PATH\n");
    return 1;
}
