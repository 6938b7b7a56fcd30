#pragma once
// The POSIX side of base/file_trust.h that works on open descriptors: who besides the user and
// root may write the object a descriptor holds, by its mode and by its access list.
#include "base/file_trust.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/stat.h>

// Someone besides root and the effective user may write the object `fd` holds (`st` its
// fstat()): the others' write bit; the group's write bit when someone else is in that group;
// or an access-list entry that grants write, under the list's mask, to another user or to a
// group someone else is in, whatever the owning group is. `whom`: who, in Russian.
bool OthersMayWrite(int fd, const struct stat &st, QString *whom = nullptr);

// True when no account but root and the effective user is in group `gid` (named in the group
// database, or by its primary group).
bool GroupOfUsOnly(unsigned gid);

// nullopt when the regular file open at `fd` may be trusted on its own: it belongs to the
// effective user or root and nobody else may write it. Its folders are the caller's to judge.
std::optional<TrustProblem> UntrustedOpenFile(int fd, const QString &path);

namespace file_trust {
// Closes a descriptor when the scope ends.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd();
};
QString systemText(int err);
QString modeText(unsigned mode);
QString accountName(uid_t uid);
QString groupName(gid_t gid);
bool trustedOwner(uid_t uid);
TrustProblem problemOf(const QByteArray &path, const struct stat &st, const QString &reason);
TrustProblem unreadable(const QByteArray &path, int err);

// Judges the absolute `path` entry by entry from "/", each opened by descriptor in the one
// above without following a link (a link is judged, then its target walked the same way), so
// what is judged is what the kernel reaches. Every folder on the way belongs to the user or
// root and nobody else may write it, unless it is sticky (the entry in it must then be the
// user's or root's); the entry asked for (`kind`; a folder on the way when `lastIsAbove`) may
// not be written by others at all. A missing entry passes only where nobody else could create
// it; where others could (a sticky shared folder), `makeMissing` makes the folders 0700 and
// judges what it finds there, else the path is refused.
std::optional<TrustProblem> WalkTrusted(const QByteArray &path, TrustedEntry kind, bool lastIsAbove, bool makeMissing);
} // namespace file_trust
