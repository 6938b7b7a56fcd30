#pragma once
// Windows: who may change a file or folder, read from its owner and access list. The judgement
// of file_trust.h, as Windows' own OpenSSH judges its key and configuration files: the owner
// must be the user, SYSTEM, the Administrators group or TrustedInstaller, and no other account
// may be allowed to change the entry. Deny entries are never counted in its favour: an
// account's groups may be allowed what its own entry denies.
#include "base/file_trust.h"

#include <QString>
#include <QStringList>
#include <windows.h>

// The entry asked for, or a folder on its way. Others may add files and folders to a folder
// on the way (the drive's root allows it to every signed-in user) as long as they can neither
// delete nor rename what is in it, nor change the folder's own rights: like a sticky folder.
enum class AccessRole { Entry, FolderOnTheWay };

struct AccessVerdict {
    QString reason;         // empty when the entry may be trusted; else why not, in Russian
    QString ownerSid;       // "S-1-5-21-…"
    QString ownerName;      // "DOMAIN\name", or the SID when it names no account
    bool ownerTrusted = false;
    QStringList writers;    // the other accounts that may change it: "DOMAIN\name (S-1-…)"
    QStringList writerSids; // their SIDs
    bool trusted() const { return reason.isEmpty(); }
};

// `owner` and `dacl` as a security descriptor holds them (`daclPresent` false, or a null
// `dacl`: no access list, so everyone may do anything); `user`: the account the program runs as.
AccessVerdict JudgeAccess(PSID owner, bool daclPresent, PACL dacl, PSID user, bool isFolder, AccessRole role);
AccessVerdict JudgeSecurityDescriptor(PSECURITY_DESCRIPTOR sd, PSID user, bool isFolder, AccessRole role);

// The account the process runs as (its token's user), for as long as the process lives.
PSID CurrentUserSid();
QString SidText(PSID sid);
// "DOMAIN\name" (without a domain for well-known groups such as Everyone), else the SID.
QString AccountName(PSID sid);

// The file behind an open handle (opened with READ_CONTROL), judged as file_trust.h judges a
// file asked for, its folders left out: nullopt when it may be trusted.
std::optional<TrustProblem> UntrustedOpenFile(HANDLE file, const QString &path);
