#include "base/access_list_win.h"

#include <aclapi.h>
#include <sddl.h>
#include <vector>

namespace {

// Accounts that may own and change what the program trusts: the user, and those who can take
// any file anyway.
const wchar_t *const kTrustedSids[] = {
    L"S-1-5-18",     // SYSTEM
    L"S-1-5-32-544", // Administrators
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", // TrustedInstaller
};

// Entries that stand for whoever owns or creates an object: an entry for the creator only
// says what a new child inherits, and the owner's is the owner's, judged as the owner.
const wchar_t *const kPlaceholderSids[] = {
    L"S-1-3-0", // CREATOR OWNER
    L"S-1-3-1", // CREATOR GROUP
    L"S-1-3-4", // OWNER RIGHTS
};

bool sidIs(PSID sid, const wchar_t *text)
{
    PSID other = nullptr;
    if (!::ConvertStringSidToSidW(text, &other))
        return false;
    const bool same = ::EqualSid(sid, other);
    ::LocalFree(other);
    return same;
}

bool trustedAccount(PSID sid, PSID user)
{
    if (user && ::EqualSid(sid, user))
        return true;
    for (const wchar_t *text : kTrustedSids) {
        if (sidIs(sid, text))
            return true;
    }
    return false;
}

bool placeholder(PSID sid)
{
    for (const wchar_t *text : kPlaceholderSids) {
        if (sidIs(sid, text))
            return true;
    }
    return false;
}

// The rights to change an entry: its data (or, on a folder, what it holds), its attributes,
// its rights and owner, its removal or renaming.
constexpr ACCESS_MASK kChange = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | DELETE
    | WRITE_DAC | WRITE_OWNER;
// What others may hold on a folder on the way: adding entries beside ours, but neither
// removing nor renaming ours (delete-child) nor changing the folder's rights or the folder itself.
constexpr ACCESS_MASK kOnTheWayTolerated = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES;

ACCESS_MASK changeRights(ACCESS_MASK granted, bool isFolder, AccessRole role)
{
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    ::MapGenericMask(&granted, &mapping);
    ACCESS_MASK change = kChange | (isFolder ? FILE_DELETE_CHILD : 0);
    if (isFolder && role == AccessRole::FolderOnTheWay)
        change &= ~kOnTheWayTolerated;
    return granted & change;
}

// The SID and mask of an allow entry; nullptr for entries that allow nothing.
PSID allowedSid(const ACE_HEADER *ace, ACCESS_MASK *mask)
{
    switch (ace->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        auto *allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE *>(ace);
        *mask = allowed->Mask;
        return const_cast<DWORD *>(&allowed->SidStart);
    }
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
        auto *allowed = reinterpret_cast<const ACCESS_ALLOWED_OBJECT_ACE *>(ace);
        *mask = allowed->Mask;
        auto *sid = reinterpret_cast<const BYTE *>(&allowed->ObjectType);
        if (allowed->Flags & ACE_OBJECT_TYPE_PRESENT)
            sid += sizeof(GUID);
        if (allowed->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT)
            sid += sizeof(GUID);
        return reinterpret_cast<PSID>(const_cast<BYTE *>(sid));
    }
    default:
        return nullptr; // deny, audit and label entries allow nothing
    }
}

} // namespace

QString SidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!sid || !::ConvertSidToStringSidW(sid, &text))
        return QStringLiteral("?");
    const QString result = QString::fromWCharArray(text);
    ::LocalFree(text);
    return result;
}

QString AccountName(PSID sid)
{
    wchar_t name[256], domain[256];
    DWORD nameLength = 256, domainLength = 256;
    SID_NAME_USE use;
    if (!sid || !::LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use))
        return SidText(sid);
    const QString account = QString::fromWCharArray(name, int(nameLength));
    return domainLength == 0 ? account : QString::fromWCharArray(domain, int(domainLength)) + QLatin1Char('\\') + account;
}

PSID CurrentUserSid()
{
    static const std::vector<BYTE> user = [] {
        std::vector<BYTE> buffer;
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
            return buffer;
        DWORD length = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &length);
        std::vector<BYTE> info(length);
        if (length && ::GetTokenInformation(token, TokenUser, info.data(), length, &length)) {
            const PSID sid = reinterpret_cast<TOKEN_USER *>(info.data())->User.Sid;
            buffer.resize(::GetLengthSid(sid));
            ::CopySid(DWORD(buffer.size()), buffer.data(), sid);
        }
        ::CloseHandle(token);
        return buffer;
    }();
    return user.empty() ? nullptr : PSID(const_cast<BYTE *>(user.data()));
}

AccessVerdict JudgeAccess(PSID owner, bool daclPresent, PACL dacl, PSID user, bool isFolder, AccessRole role)
{
    AccessVerdict v;
    v.ownerSid = SidText(owner);
    v.ownerName = AccountName(owner);
    v.ownerTrusted = owner && trustedAccount(owner, user);
    if (!daclPresent || !dacl) {
        v.writers << QStringLiteral("Everyone (S-1-1-0)");
        v.writerSids << QStringLiteral("S-1-1-0");
        v.reason = QStringLiteral("нет списка доступа (NULL DACL): изменять может любой");
    } else {
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            ACE_HEADER *ace = nullptr;
            if (!::GetAce(dacl, i, reinterpret_cast<void **>(&ace)))
                continue;
            if (ace->AceFlags & INHERIT_ONLY_ACE)
                continue; // only what children inherit
            ACCESS_MASK mask = 0;
            const PSID sid = allowedSid(ace, &mask);
            if (!sid || !::IsValidSid(sid) || trustedAccount(sid, user) || placeholder(sid)
                || !changeRights(mask, isFolder, role))
                continue;
            const QString text = SidText(sid);
            if (v.writerSids.contains(text))
                continue;
            v.writerSids << text;
            if (!owner || !::EqualSid(sid, owner))
                v.writers << QStringLiteral("%1 (%2)").arg(AccountName(sid), text);
        }
        if (!v.writerSids.isEmpty())
            v.reason = isFolder ? QStringLiteral("в папку могут писать другие пользователи")
                                : QStringLiteral("в файл могут писать другие пользователи");
    }
    if (!v.ownerTrusted) // the owner may always change the rights: that comes first
        v.reason = QStringLiteral("принадлежит другому пользователю");
    return v;
}

AccessVerdict JudgeSecurityDescriptor(PSECURITY_DESCRIPTOR sd, PSID user, bool isFolder, AccessRole role)
{
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE, present = FALSE, daclDefaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorOwner(sd, &owner, &ownerDefaulted);
    ::GetSecurityDescriptorDacl(sd, &present, &dacl, &daclDefaulted);
    return JudgeAccess(owner, present, dacl, user, isFolder, role);
}
