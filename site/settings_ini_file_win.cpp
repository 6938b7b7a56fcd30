// settings.ini on disk (Windows): read with a size limit, written atomically (a temporary file
// beside it moved over it). Its rights come from its folder, the user's own profile folder or
// the site folder the administrator set up.
#include "site/settings_ini_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

IniFile ReadIniFile(const QString &path)
{
    IniFile file;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return file;
    if (!info.isFile())
        throw SettingsReadFailure(path, QStringLiteral("это не обычный файл"));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw SettingsReadFailure(path, f.errorString());
    // At most one byte past the limit, in case the file grows meanwhile.
    file.content = f.read(kMaxSettingsSize + 1);
    if (f.error() != QFileDevice::NoError)
        throw SettingsReadFailure(path, f.errorString());
    if (file.content.size() > kMaxSettingsSize)
        throw SettingsReadFailure(path, QStringLiteral("файл больше 1 МБ"));
    file.exists = true;
    return file;
}

void CreateIniFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile out(path);
    // Unbuffered: a short write (disk full) is seen here, before the move, and the old file stays.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw SettingsWriteFailure(path, out.errorString());
    if (out.write(bytes) != bytes.size() || !out.commit())
        throw SettingsWriteFailure(path, out.errorString());
}

void ReplaceIniFile(const QString &path, const IniFile &, const QByteArray &updated)
{
    CreateIniFile(path, updated);
}

QString MissingIniFileText()
{
    return QStringLiteral("файл не найден");
}
