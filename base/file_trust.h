#pragma once
// Which files and folders the program may trust, and the one way it makes a private folder.
//
// The program reads its settings and opens an embedded database as the operator: whoever can
// write them, or a folder on their way, can point the operator's run at a database whose
// connection trigger reaches anything the operator can reach. So they are read only when they
// and every folder above them belong to the user or root and nobody else can write them (as
// ssh treats its files). A folder above may be a shared sticky one such as /tmp: others may
// add entries there but cannot rename or remove ours.
#include <QString>
#include <QStringList>
#include <optional>

// "Nobody else can write" counts the group's write bit only when someone but root and the
// user is in that group: Firebird makes every database 0660, in the user's own group.
//
// An entry that may not be trusted, with what the operator needs to see to change it.
struct TrustProblem {
    QString path;      // the file or folder at fault (the one asked for, or a folder on its way)
    bool exists = true; // false: it could not be examined (reason says why)
    bool isFolder = false;
    bool isLink = false;
    unsigned owner = 0;   // its owner's uid
    QString ownerName;    // the owner's account name, or the uid as text
    QString group;        // its group's name, or the gid as text
    unsigned mode = 0;    // its permission bits (07777)
    QString reason;       // what is wrong, in Russian
    // Windows: the owner's SID (ownerName is "DOMAIN\name"), the other accounts that may
    // change the entry ("DOMAIN\name (S-1-…)"), and the SIDs an administrator takes out of its
    // access list (those accounts, and an owner who may not own it).
    QString ownerSid;
    QStringList writers;
    QStringList writerSids;
    // "владелец nobody (uid 65534), группа nogroup, права 0666"; on Windows
    // "владелец VM\root (S-1-5-21-…), изменять могут также: Everyone (S-1-1-0)"
    QString ownerAndMode() const;
};

enum class TrustedEntry {
    File,   // a regular file: never a link
    Folder, // a folder; a link of the user's own or root's to a trusted folder is followed
};

// nullopt when `path` may be trusted: it, and each folder on its way (as written and as
// resolved), belongs to the effective user or root and nobody else can write it. A folder on
// the way may be sticky and writable by all, the entry in it then the user's or root's; the
// folder asked for may not. Write rights count the mode and the access list alike. A path
// that does not exist (yet) passes only where nobody else could create it; in a folder others
// may write (a sticky shared one such as /tmp) it is refused.
std::optional<TrustProblem> UntrustedEntry(const QString &path, TrustedEntry kind);

// Makes sure that folder `path` and every folder on its way can be trusted as UntrustedEntry
// says, and stay so until the program is done with them: the parts missing where others could
// create them (a sticky shared folder) are made by the program, 0700, each in the folder above
// by descriptor, and whatever is found there instead is judged like any other entry; parts
// missing where only the user or root could create them are left missing. Windows: the folder,
// when it exists, must be no reparse point and is judged by UntrustedEntry; nothing is made.
std::optional<TrustProblem> PrepareTrustedFolder(const QString &path);

// nullopt when the export may write through an existing link at `path` (or `path` is no link):
// the link is the user's own, leads to a file that exists, and nobody else can write its
// folder. Another user's link, or any link in a folder others may write, can be swapped to
// point at a file of the operator's (or root's) choosing in the instant between check and write.
std::optional<TrustProblem> UnsafeLinkToReplace(const QString &path);

struct PrivateFolder {
    QString folder;     // the folder, as resolved (no links), without a trailing '/'
    QString problem;    // empty when it may be used; else why not, in Russian
    bool narrowed = false; // an existing folder of ours that others could read was made 0700
    bool usable() const { return problem.isEmpty(); }
};

// Makes or checks `path` as a folder of the effective user that nobody else can write. Its last
// `ownParts` parts must be the user's own: missing ones are made 0700, none is followed when it
// is a link. The folders above them must be trusted as UntrustedEntry says; missing ones are
// made 0700. `closeLast`: the folder itself is also closed to reads by others (an existing one
// is narrowed to 0700 when nobody else can write it).
PrivateFolder MakePrivateFolder(const QString &path, int ownParts, bool closeLast);

// Leaves the folder the program was started from for one nobody else can write ("/"), so a
// file planted there (a library the engine would look for) changes nothing. Call once every
// path given relative to it has been made absolute.
void LeaveStartFolder();
