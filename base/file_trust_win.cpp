/*
 * Decides whether a path on Windows can be trusted, judging every entry from the root down by its
 * owner and by who else may change it, and checking that the entry asked for is of the expected
 * kind. split turns a path into a root and parts. judgeChain opens each prefix without following a
 * link and hands that handle to judge, which reads it through readEntry. untrusted runs the chain
 * on the path as written, then again on the path the system resolves for the deepest entry that
 * exists. MakePrivateFolder judges the folders above in the same way, then creates or opens the
 * rest with a private access list.
 */
#include "base/file_trust.h"
#include "base/system_error_win.h"
#include "base/access_list_win.h"

#include <QDir>
#include <QStringList>
#include <aclapi.h>
#include <sddl.h>

// Each entry is opened once, never through a link of its own (a reparse point), and its owner
// and access list are read from that handle: what is judged is what was opened. The folders on
// the way are judged as written and, when links or other names lead elsewhere, as the system
// resolves them.

namespace {

// Closes a handle when the scope ends.
struct Handle {
    // INVALID_HANDLE_VALUE is what CreateFileW returns on failure, so a failed open needs no
    // separate flag.
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
    bool valid() const { return h != INVALID_HANDLE_VALUE; }
};

// Frees what the security functions allocate.
struct Local {
    HLOCAL p = nullptr;
    ~Local() { ::LocalFree(p); }
};

// An absolute path as the system reads it: its root ("C:\", "\\server\share\") and its parts.
struct SplitPath {
    QString root;
    QStringList parts;
    // upTo(0) is the root alone. For root "C:\" and parts [a, b], upTo(1) is "C:\a" and upTo(2) is
    // "C:\a\b".
    QString upTo(qsizetype count) const { return root + QStringList(parts.mid(0, count)).join(QLatin1Char('\\')); }
    QString whole() const { return upTo(parts.size()); }
};

SplitPath split(const QString &path)
{
    QString text = QDir::toNativeSeparators(path);
    // Strips the long-name prefixes, including the one on GetFinalPathNameByHandleW's result, so
    // written and resolved paths compare in the same form. The UNC prefix is checked first because
    // it also begins with "\\?\".
    if (text.startsWith(QLatin1String("\\\\?\\UNC\\"), Qt::CaseInsensitive))
        text = QLatin1String("\\\\") + text.mid(8);
    else if (text.startsWith(QLatin1String("\\\\?\\")))
        text = text.mid(4);
    QString clean = QDir::fromNativeSeparators(text);
    // A relative path is taken from the process's current folder, which LeaveStartFolder may have
    // moved.
    if (!QDir::isAbsolutePath(clean))
        clean = QDir::currentPath() + QLatin1Char('/') + clean;
    clean = QDir::toNativeSeparators(QDir::cleanPath(clean));
    SplitPath s;
    qsizetype rest = 0;
    // UNC example: "\\srv\sh\x" finds the backslash after the server at 5 and the one after the
    // share at 8, so the root is "\\srv\sh\" and the parts are [x]. Without a share backslash, the
    // whole text becomes the root.
    if (clean.startsWith(QLatin1String("\\\\"))) {
        const qsizetype server = clean.indexOf(QLatin1Char('\\'), 2);
        const qsizetype share = server < 0 ? -1 : clean.indexOf(QLatin1Char('\\'), server + 1);
        rest = share < 0 ? clean.size() : share + 1;
        s.root = clean.left(rest);
        if (!s.root.endsWith(QLatin1Char('\\')))
            s.root += QLatin1Char('\\');
    } else {
        // Drive example: "C:\a" gives root "C:\" and starts the parts at 3. A bare "C:" has no
        // third character, so the minimum keeps mid() within the text.
        rest = qMin<qsizetype>(3, clean.size());
        s.root = clean.left(2) + QLatin1Char('\\');
    }
    for (const QString &part : clean.mid(rest).split(QLatin1Char('\\'), Qt::SkipEmptyParts))
        s.parts << part;
    return s;
}

std::wstring longName(const QString &native)
{
    // The "\\?\" form takes paths of any length and is not reinterpreted.
    if (native.startsWith(QLatin1String("\\\\")))
        return (QStringLiteral("\\\\?\\UNC\\") + native.mid(2)).toStdWString();
    return (QStringLiteral("\\\\?\\") + native).toStdWString();
}

// FILE_FLAG_BACKUP_SEMANTICS is needed to get a handle to a folder. Sharing every mode means the
// check does not block other users of the entry.
HANDLE openEntry(const QString &native, bool follow, DWORD access = READ_CONTROL | FILE_READ_ATTRIBUTES)
{
    return ::CreateFileW(longName(native).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

bool missing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// exists is false for any failure to open or read, not only for an absent entry. ownerAndMode then
// shows just this reason.
TrustProblem unreadable(const QString &shown, DWORD error)
{
    TrustProblem p;
    p.path = shown;
    p.exists = false;
    p.reason = QStringLiteral("недоступно: %1").arg(WindowsErrorText(error));
    return p;
}

TrustProblem problemOf(const QString &shown, const AccessVerdict &v, DWORD attributes, const QString &reason)
{
    TrustProblem p;
    p.path = shown;
    p.isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    p.isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    p.ownerName = v.ownerName;
    p.ownerSid = v.ownerSid;
    p.writers = v.writers;
    p.writerSids = v.writerSids;
    if (!v.ownerTrusted) { // first, so the command that removes them also gives the entry a new owner
        p.writerSids.removeAll(v.ownerSid);
        p.writerSids.prepend(v.ownerSid);
    }
    p.reason = reason;
    return p;
}

// The entry behind `h`: its attributes and who may change it.
bool readEntry(HANDLE h, DWORD *attributes, AccessVerdict *verdict, AccessRole role, DWORD *error)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) {
        *error = ::GetLastError();
        return false;
    }
    *attributes = info.dwFileAttributes;
    Local sd;
    // Owner and access list come from the same handle as the attributes, so both describe one
    // object. The descriptor is freed by Local.
    const DWORD rc = ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, nullptr, nullptr, &sd.p);
    if (rc != ERROR_SUCCESS) {
        *error = rc;
        return false;
    }
    *verdict = JudgeSecurityDescriptor(sd.p, CurrentUserSid(), (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, role);
    return true;
}

// One entry, opened without following a link of its own. `last`: the entry asked for.
std::optional<TrustProblem> judge(HANDLE h, const QString &shown, bool last, TrustedEntry kind)
{
    DWORD attributes = 0, error = 0;
    AccessVerdict v;
    // The entry asked for is judged in the Entry role, and every folder above it in the
    // FolderOnTheWay role.
    if (!readEntry(h, &attributes, &v, last ? AccessRole::Entry : AccessRole::FolderOnTheWay, &error))
        return unreadable(shown, error);
    // Trust is judged before kind, so an untrusted link or folder is reported as untrusted rather
    // than by kind.
    if (!v.trusted())
        return problemOf(shown, v, attributes, v.reason);
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (last && kind == TrustedEntry::File)
            return problemOf(shown, v, attributes, QStringLiteral("это ссылка, а не файл"));
        return std::nullopt; // where it leads is judged when the resolved path is
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (last && kind == TrustedEntry::File)
            return problemOf(shown, v, attributes, QStringLiteral("это папка, а не файл"));
        return std::nullopt;
    }
    // A plain file passes only as the last entry when a file is asked for. On the way, or when a
    // folder is asked for, it is a problem.
    if (!last || kind == TrustedEntry::Folder)
        return problemOf(shown, v, attributes, QStringLiteral("это не папка"));
    return std::nullopt;
}

// Judges the root and every folder below it down to `path`. `deepest`: the last that exists.
std::optional<TrustProblem> judgeChain(const SplitPath &path, TrustedEntry kind, bool lastIsAbove, QString *deepest)
{
    // The bound is inclusive because index 0 is the root itself. The last pass is the whole path.
    for (qsizetype i = 0; i <= path.parts.size(); ++i) {
        const QString shown = path.upTo(i);
        Handle h{openEntry(shown, false)};
        if (!h.valid()) {
            const DWORD error = ::GetLastError();
            if (missing(error))
                return std::nullopt; // nothing below it exists: nothing there can be read
            return unreadable(shown, error);
        }
        *deepest = shown;
        // With lastIsAbove the final entry is judged as a folder on the way, not as the entry
        // asked for.
        if (std::optional<TrustProblem> p = judge(h.h, shown, i == path.parts.size() && !lastIsAbove, kind))
            return p;
    }
    return std::nullopt;
}

std::optional<TrustProblem> untrusted(const SplitPath &written, TrustedEntry kind, bool lastIsAbove)
{
    QString deepest = written.root;
    if (std::optional<TrustProblem> p = judgeChain(written, kind, lastIsAbove, &deepest))
        return p;
    // As resolved: the folders the system really goes through.
    Handle h{openEntry(deepest, true)};
    if (!h.valid())
        return unreadable(deepest, ::GetLastError());
    // 32768 characters holds the longest path the long-name form allows. A result of that size or
    // more is the length needed, meaning the path did not fit.
    wchar_t resolved[32768];
    const DWORD length = ::GetFinalPathNameByHandleW(h.h, resolved, DWORD(std::size(resolved)), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= std::size(resolved))
        return unreadable(deepest, ::GetLastError());
    const SplitPath real = split(QString::fromWCharArray(resolved, int(length)));
    if (real.whole().compare(deepest, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    // If the written path ended early, the resolved path is only a folder above the missing rest.
    // It is then judged as a folder on the way, whatever kind was asked for.
    const bool whole = deepest == written.whole();
    QString ignored;
    return judgeChain(real, whole ? kind : TrustedEntry::Folder, whole ? lastIsAbove : true, &ignored);
}

// The user, SYSTEM and Administrators may do anything; nobody else anything, nor inherits anything.
QString privateListText()
{
    // "P" protects the list from inheriting entries of the parent. OICI passes each entry to files
    // and folders created inside.
    return QStringLiteral("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;%1)").arg(SidText(CurrentUserSid()));
}

QString folderProblemText(const TrustProblem &p)
{
    if (!p.exists)
        return QStringLiteral("папка %1 %2").arg(p.path, p.reason);
    // The branch is chosen by comparing the reason with these exact texts. Any other reason falls
    // through to the link or not-a-folder wording.
    if (p.reason == QStringLiteral("принадлежит другому пользователю"))
        return QStringLiteral("папка %1 принадлежит другому пользователю (%2)").arg(p.path, p.ownerAndMode());
    if (p.isFolder && p.reason == QStringLiteral("в папку могут писать другие пользователи"))
        return QStringLiteral("в папку %1 могут писать другие пользователи (%2)").arg(p.path, p.ownerAndMode());
    if (p.isLink)
        return QStringLiteral("%1 — ссылка, а не папка").arg(p.path);
    return QStringLiteral("%1 — не папка").arg(p.path);
}

} // namespace

QString TrustProblem::ownerAndMode() const
{
    if (!exists || ownerSid.isEmpty())
        return reason;
    // When the owner's name could not be resolved, the name equals the SID, and the SID is shown
    // only once.
    QString text = ownerName == ownerSid ? QStringLiteral("владелец %1").arg(ownerSid)
                                         : QStringLiteral("владелец %1 (%2)").arg(ownerName, ownerSid);
    if (!writers.isEmpty())
        text += QStringLiteral(", изменять могут также: ") + writers.join(QStringLiteral(", "));
    return text;
}

std::optional<TrustProblem> UntrustedEntry(const QString &path, TrustedEntry kind)
{
    return untrusted(split(path), kind, false);
}

std::optional<TrustProblem> UntrustedOpenFile(HANDLE file, const QString &path)
{
    // Only the opened handle is judged, not the folders above it. The path serves only as the text
    // shown.
    return judge(file, QDir::toNativeSeparators(path), true, TrustedEntry::File);
}

std::optional<TrustProblem> UnsafeLinkToReplace(const QString &path)
{
    const SplitPath name = split(path);
    Handle link{openEntry(name.whole(), false)};
    DWORD attributes = 0, error = 0;
    AccessVerdict v;
    // An entry that cannot be opened or read, or that is not a link, gives nothing to report.
    if (!link.valid() || !readEntry(link.h, &attributes, &v, AccessRole::Entry, &error)
        || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return std::nullopt;
    if (v.ownerSid != SidText(CurrentUserSid()))
        return problemOf(name.whole(), v, attributes, QStringLiteral("это ссылка другого пользователя"));
    // Any failure to open through the link is reported as a link to a missing file.
    if (!Handle{openEntry(name.whole(), true)}.valid())
        return problemOf(name.whole(), v, attributes, QStringLiteral("это ссылка на файл, которого нет"));
    // The folder the link lives in, as the system reaches it.
    const QString folderName = name.upTo(qMax<qsizetype>(0, name.parts.size() - 1));
    Handle folder{openEntry(folderName, true)};
    if (!folder.valid() || !readEntry(folder.h, &attributes, &v, AccessRole::Entry, &error))
        return unreadable(folderName, folder.valid() ? error : ::GetLastError());
    if (!v.ownerTrusted)
        return problemOf(folderName, v, attributes, QStringLiteral("ссылка лежит в папке другого пользователя"));
    if (!v.trusted())
        return problemOf(folderName, v, attributes, QStringLiteral("ссылка лежит в папке, в которую могут писать другие пользователи"));
    return std::nullopt;
}

PrivateFolder MakePrivateFolder(const QString &path, int ownParts, bool closeLast)
{
    PrivateFolder result;
    const SplitPath written = split(path);
    result.folder = written.whole();
    // ownParts counts the trailing parts that must end up private. Example: "C:\a\b\c" with
    // ownParts 2 makes b and c own and leaves a as a folder on the way.
    if (ownParts < 1 || ownParts > written.parts.size()) {
        result.problem = QStringLiteral("папка %1 не может быть своей").arg(result.folder);
        return result;
    }
    const qsizetype above = written.parts.size() - ownParts;
    qsizetype have = 0;
    // GetFileAttributesW follows links. The existing prefix found here is judged afterwards by
    // untrusted, both as written and as resolved.
    while (have < above && ::GetFileAttributesW(longName(written.upTo(have + 1)).c_str()) != INVALID_FILE_ATTRIBUTES)
        ++have;
    SplitPath existing = written;
    existing.parts = written.parts.mid(0, have);
    if (std::optional<TrustProblem> p = untrusted(existing, TrustedEntry::Folder, true)) {
        result.problem = folderProblemText(*p);
        return result;
    }
    Local sd;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(privateListText().toStdWString().c_str(), SDDL_REVISION_1,
                                                                &sd.p, nullptr)) {
        result.problem = WindowsErrorText(::GetLastError());
        return result;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), sd.p, FALSE};
    // The rest, made with the private list or opened one by one, none through a link, each
    // judged by the handle that was opened.
    for (qsizetype i = have; i < written.parts.size(); ++i) {
        const QString sofar = written.upTo(i + 1);
        const bool own = i >= above;
        const bool last = i + 1 == written.parts.size();
        // A folder this call creates gets the private list at once. A folder that already exists
        // keeps its list and is only judged, unless it is narrowed below.
        const bool created = ::CreateDirectoryW(longName(sofar).c_str(), &attributes);
        if (!created && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            result.problem = QStringLiteral("не удалось создать папку %1: %2").arg(sofar, WindowsErrorText(::GetLastError()));
            result.folder = sofar;
            return result;
        }
        // Only an existing last folder needs its list replaced, so only that open asks for
        // WRITE_DAC.
        const bool narrow = last && closeLast && !created;
        Handle h{openEntry(sofar, false, READ_CONTROL | FILE_READ_ATTRIBUTES | (narrow ? WRITE_DAC : 0))};
        DWORD kind = 0, error = 0;
        AccessVerdict v;
        // Folders created above the own parts are still judged in the folder-on-the-way role.
        if (!h.valid() || !readEntry(h.h, &kind, &v, own ? AccessRole::Entry : AccessRole::FolderOnTheWay, &error)) {
            result.problem = QStringLiteral("не удалось открыть папку %1: %2").arg(sofar, WindowsErrorText(h.valid() ? error : ::GetLastError()));
        } else if (kind & FILE_ATTRIBUTE_REPARSE_POINT) {
            result.problem = QStringLiteral("%1 — ссылка, а не папка").arg(sofar);
        } else if (!(kind & FILE_ATTRIBUTE_DIRECTORY)) {
            result.problem = QStringLiteral("%1 — не папка").arg(sofar);
        } else if (!v.trusted()) {
            result.problem = folderProblemText(problemOf(sofar, v, kind, v.reason));
        } else if (narrow) {
            BOOL present = FALSE, defaulted = FALSE;
            PACL dacl = nullptr;
            ::GetSecurityDescriptorDacl(sd.p, &present, &dacl, &defaulted);
            // The list is taken from the parsed private descriptor.
            // PROTECTED_DACL_SECURITY_INFORMATION stops the parent's entries from being inherited.
            const DWORD rc = ::SetSecurityInfo(h.h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                               nullptr, nullptr, dacl, nullptr);
            if (rc != ERROR_SUCCESS)
                result.problem = QStringLiteral("не удалось закрыть папку %1 для других: %2").arg(sofar, WindowsErrorText(rc));
            else
                result.narrowed = true;
        }
        // On the first problem, folder names the step that failed rather than the whole path.
        if (!result.usable()) {
            result.folder = sofar;
            return result;
        }
    }
    return result;
}

void LeaveStartFolder()
{
    // The system folder: only administrators write it.
    wchar_t system[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    // A length of MAX_PATH or more means the buffer was too small. In that case, or on failure,
    // the current folder stays as it was.
    if (length > 0 && length < MAX_PATH)
        ::SetCurrentDirectoryW(system);
}
