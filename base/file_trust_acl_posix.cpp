// Who besides the user and root may write a file or folder: its mode and its POSIX access list.
#include "base/file_trust_posix.h"

#include <QHash>
#include <QList>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// The kernel's form of system.posix_acl_access: a little-endian version word (2), then
// entries of a 16-bit tag, 16-bit permissions and a 32-bit id.
constexpr uint32_t kAclVersion = 2;
constexpr uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08, kAclMask = 0x10,
                   kAclOther = 0x20;
constexpr uint16_t kAclWrite = 0x02;

struct AclEntry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};

uint32_t le32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const unsigned char *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

enum class AclRead { None, Read, Failed };

// The access list of the object at `fd` (a descriptor opened with O_PATH is read through
// /proc, as fgetxattr() refuses it).
AclRead readAcl(int fd, QList<AclEntry> *entries)
{
    static const char kName[] = "system.posix_acl_access";
    std::vector<unsigned char> buf(1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t n = ::fgetxattr(fd, kName, buf.data(), buf.size());
        if (n < 0 && errno == EBADF) {
            const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
            n = ::getxattr(proc.constData(), kName, buf.data(), buf.size());
        }
        if (n < 0) {
            if (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP)
                return AclRead::None;
            if (errno == ERANGE) {
                buf.resize(buf.size() * 4);
                continue;
            }
            return AclRead::Failed;
        }
        if (n < 4 || (n - 4) % 8 != 0 || le32(buf.data()) != kAclVersion)
            return AclRead::Failed;
        for (ssize_t at = 4; at < n; at += 8)
            entries->append({le16(buf.data() + at), le16(buf.data() + at + 2), le32(buf.data() + at + 4)});
        return AclRead::Read;
    }
    return AclRead::Failed;
}

QString userName(uid_t uid)
{
    if (const passwd *pw = ::getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QStringLiteral("uid %1").arg(uid);
}

QString groupName(gid_t gid)
{
    if (const group *gr = ::getgrgid(gid))
        return QString::fromLocal8Bit(gr->gr_name);
    return QStringLiteral("gid %1").arg(gid);
}

} // namespace

bool GroupOfUsOnly(unsigned gid)
{
    static QHash<unsigned, bool> known;
    if (const auto it = known.constFind(gid); it != known.cend())
        return *it;
    const uid_t me = ::geteuid();
    QByteArray myName;
    {
        std::vector<char> buf(16384);
        passwd pw {};
        passwd *found = nullptr;
        if (::getpwuid_r(me, &pw, buf.data(), buf.size(), &found) == 0 && found)
            myName = found->pw_name;
    }
    // Members named in the group database (files or a directory service alike); a group that
    // cannot be looked up counts as one others may be in.
    bool onlyUs = false;
    std::vector<char> buf(16384);
    for (int attempt = 0; attempt < 6; ++attempt) {
        group gr {};
        group *found = nullptr;
        const int err = ::getgrgid_r(gid_t(gid), &gr, buf.data(), buf.size(), &found);
        if (err == ERANGE) {
            buf.resize(buf.size() * 4);
            continue;
        }
        if (err == 0 && found) {
            onlyUs = true;
            for (char **member = found->gr_mem; member && *member; ++member) {
                if (myName != *member && std::strcmp(*member, "root") != 0)
                    onlyUs = false;
            }
        }
        break;
    }
    // Accounts whose primary group it is are no member in the list.
    if (onlyUs) {
        ::setpwent();
        while (const passwd *pw = ::getpwent()) {
            if (pw->pw_gid == gid && pw->pw_uid != 0 && pw->pw_uid != me)
                onlyUs = false;
        }
        ::endpwent();
    }
    known.insert(gid, onlyUs);
    return onlyUs;
}

bool OthersMayWrite(int fd, const struct stat &st, QString *whom)
{
    auto say = [whom](const QString &text) {
        if (whom)
            *whom = text;
        return true;
    };
    if (S_ISLNK(st.st_mode))
        return false; // a link's own bits mean nothing
    if (st.st_mode & S_IWOTH)
        return say(QStringLiteral("всем пользователям"));
    QList<AclEntry> acl;
    const AclRead read = readAcl(fd, &acl);
    if (read == AclRead::Failed)
        return say(QStringLiteral("неизвестно кому: список доступа не прочитан"));
    // With named entries the group bits of the mode are the mask, not the owning group's.
    bool groupObjWrites = st.st_mode & S_IWGRP;
    uint16_t mask = 0xffff;
    for (const AclEntry &e : acl) {
        if (e.tag == kAclMask)
            mask = e.perm;
    }
    for (const AclEntry &e : acl) {
        if (!(e.perm & mask & kAclWrite) && e.tag != kAclGroupObj)
            continue;
        switch (e.tag) {
        case kAclGroupObj:
            groupObjWrites = e.perm & mask & kAclWrite;
            break;
        case kAclUser:
            if (e.id != 0 && e.id != ::geteuid())
                return say(QStringLiteral("пользователю %1 по списку доступа").arg(userName(e.id)));
            break;
        case kAclGroup:
            if (!GroupOfUsOnly(e.id))
                return say(QStringLiteral("группе %1 по списку доступа").arg(groupName(e.id)));
            break;
        case kAclUserObj:
        case kAclOther: // the mode's others bits, checked above
        default:
            break;
        }
    }
    if (groupObjWrites && !GroupOfUsOnly(st.st_gid))
        return say(QStringLiteral("группе %1").arg(groupName(st.st_gid)));
    return false;
}
