#include "download/export_file.h"
#include "base/file_trust.h"
#include "base/movrel_error.h"
#include "download/event_records.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ends the export with `message` ("... \"%1\": %2", the path and the reason), the system's
// own words as detail: with the error number when it is the one behind them.
[[noreturn]] void fail(const QString &message, const QString &path, const QFileDevice &file)
{
    const int err = errno; // before anything else can change it
    const QString why = file.errorString();
    QString detail = why;
    if (err != 0 && QString::fromLocal8Bit(strerror(err)) == why)
        detail = QStringLiteral("%1 (errno %2)").arg(why).arg(err);
    throw MovrelError(message.arg(path, why), QStringLiteral("%1: %2").arg(path, detail));
}

// A device or pipe chosen as the target cannot be replaced by renaming, and another user's
// file cannot be replaced keeping its owner: they are written in place.
void writeInPlace(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        fail(QStringLiteral("Не удалось открыть файл \"%1\": %2"), path, file);
    if (file.write(bytes) != bytes.size() || !file.flush())
        fail(QStringLiteral("Не удалось записать файл \"%1\": %2"), path, file);
    file.close();
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("Не удалось записать файл \"%1\": %2"), path, file);
}

void writeAtomically(const QString &path, const QByteArray &bytes)
{
    struct stat old {};
    const bool replacing = ::stat(QFile::encodeName(path).constData(), &old) == 0 && S_ISREG(old.st_mode);
    QSaveFile file(path);
    // Unbuffered: a short write (disk full, file size limit) shows in write()'s count. Through
    // Qt's buffer it would be lost at commit(), which then reports a truncated file as saved.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(QStringLiteral("Не удалось создать файл \"%1\": %2"), path, file);
    if (replacing) {
        // The export replaces the old file as it was: same owner and mode (a run as root must
        // not take the operator's file). Where the owner cannot be kept, the file is written
        // over in place instead, which keeps them.
        if (::fchown(file.handle(), old.st_uid, old.st_gid) != 0) {
            file.cancelWriting();
            return writeInPlace(path, bytes);
        }
    }
    // It is the access log of who went where and when: a new one is for its owner only.
    const mode_t mode = replacing ? old.st_mode & 0777 : S_IRUSR | S_IWUSR;
    if (::fchmod(file.handle(), mode) != 0) {
        const QString why = QString::fromLocal8Bit(strerror(errno));
        throw MovrelError(QStringLiteral("Не удалось создать файл \"%1\": %2").arg(path, why),
                          QStringLiteral("%1: fchmod: %2").arg(path, why));
    }
    if (file.write(bytes) != bytes.size() || !file.commit())
        fail(QStringLiteral("Не удалось записать файл \"%1\": %2"), path, file);
}

// A link is followed only when it leads somewhere and nobody but the operator could have
// put it there or can swap it: a dangling link would create a file wherever it points, and
// another user's link, or any link in a folder others may write, may point at any file the
// operator (or root) can write by the time the list is written.
void refuseUnsafeLink(const QString &path)
{
    if (const std::optional<TrustProblem> problem = UnsafeLinkToReplace(path)) {
        const QString why = problem->path == path
            ? problem->reason
            : QStringLiteral("%1 (%2: %3)").arg(problem->reason, problem->path, problem->ownerAndMode());
        throw MovrelError(QStringLiteral("Файл \"%1\" не сохранён: %2").arg(path, why),
                          QStringLiteral("%1: %2").arg(problem->path, problem->ownerAndMode()));
    }
}

} // namespace

namespace {
template <class Lines>
void writeEventListFile(const QString &path, const Lines &eventList)
{
    refuseUnsafeLink(path);
    const QByteArray bytes = EventListFileBytes(eventList);
    const QFileInfo target(path);
    if (target.exists() && !target.isFile() && !target.isDir())
        writeInPlace(path, bytes);
    else
        writeAtomically(path, bytes);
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
