// settings.ini on disk (Windows): read with a size limit, written atomically (a temporary file
// beside it moved over it). Its rights come from its folder, the user's own profile folder or
// the site folder the administrator set up.
#include "site/settings_ini.h"
#include "base/movrel_error.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr qint64 kMaxSettingsSize = 1024 * 1024;

MovrelError ReadFailure(const QString &path, const QString &why)
{
    return MovrelError(QStringLiteral("Не удалось прочитать файл настроек \"%1\": %2").arg(path, why), why);
}

MovrelError WriteFailure(const QString &path, const QString &why)
{
    return MovrelError(QStringLiteral("Не удалось записать файл настроек \"%1\": %2").arg(path, why), why);
}

struct IniFile {
    bool exists = false;
    QByteArray content;
};

IniFile ReadIniFile(const QString &path)
{
    IniFile file;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return file;
    if (!info.isFile())
        throw ReadFailure(path, QStringLiteral("это не обычный файл"));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ReadFailure(path, f.errorString());
    // At most one byte past the limit, in case the file grows meanwhile.
    file.content = f.read(kMaxSettingsSize + 1);
    if (f.error() != QFileDevice::NoError)
        throw ReadFailure(path, f.errorString());
    if (file.content.size() > kMaxSettingsSize)
        throw ReadFailure(path, QStringLiteral("файл больше 1 МБ"));
    file.exists = true;
    return file;
}

void WriteAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile out(path);
    // Unbuffered: a short write (disk full) is seen here, before the move, and the old file stays.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw WriteFailure(path, out.errorString());
    if (out.write(bytes) != bytes.size() || !out.commit())
        throw WriteFailure(path, out.errorString());
}

} // namespace

QString ReadSetting(const QString &iniPath, const QString &section, const QString &key, const QString &defaultValue)
{
    const IniFile file = ReadIniFile(iniPath);
    if (!file.exists)
        return defaultValue;
    return IniValue(file.content, section, key, defaultValue);
}

void WriteSetting(const QString &iniPath, const QString &section, const QString &key, const QString &value)
{
    const IniFile file = ReadIniFile(iniPath);
    const QByteArray updated = IniWithValue(file.content, section, key, value);
    if (file.exists && updated == file.content)
        return; // the value is stored already
    WriteAtomically(iniPath, updated);
}

void CopySettingsFile(const QString &from, const QString &iniPath)
{
    const IniFile source = ReadIniFile(from);
    if (!source.exists)
        throw ReadFailure(from, QStringLiteral("файл не найден"));
    WriteAtomically(iniPath, source.content);
}
