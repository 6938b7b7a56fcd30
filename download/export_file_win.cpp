#include "download/export_file.h"
#include "base/movrel_error.h"
#include "download/event_records.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

[[noreturn]] void fail(const QString &message, const QString &path, const QFileDevice &file)
{
    const QString why = file.errorString();
    throw MovrelError(message.arg(path, why), QStringLiteral("%1: %2").arg(path, why));
}

// The export is written to a temporary file beside the target and moved over it (MoveFileEx
// through QSaveFile), so a failed write leaves the old file as it was. NTFS links are not
// followed into other users' folders here: a file's rights on Windows come from its folder's
// inheritance, and the new file gets the folder's.
template <class Lines>
void writeEventListFile(const QString &path, const Lines &eventList)
{
    const QByteArray bytes = EventListFileBytes(eventList);
    if (QFileInfo(path).isDir())
        throw MovrelError(QStringLiteral("Файл \"%1\" не сохранён: это папка").arg(path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("Не удалось создать файл \"%1\": %2"), path, file);
    if (file.write(bytes) != bytes.size())
        fail(QStringLiteral("Не удалось записать файл \"%1\": %2"), path, file);
    if (!file.commit())
        fail(QStringLiteral("Не удалось записать файл \"%1\": %2"), path, file);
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
