// settings.ini on disk: the reading and writing rules both platforms share.
#include "site/settings_ini.h"
#include "site/settings_ini_file.h"

#include <QMutex>
#include <QSet>

namespace {
// Paths are stored as given and looked up as exact strings, so the same file named by a different
// spelling is not judged.
QMutex judgedMutex;
QSet<QString> judged;
} // namespace

void JudgeSettingsWhenRead(const QString &iniPath)
{
    const QMutexLocker lock(&judgedMutex);
    judged.insert(iniPath);
}

bool SettingsJudgedWhenRead(const QString &iniPath)
{
    const QMutexLocker lock(&judgedMutex);
    return judged.contains(iniPath);
}

MovrelError SettingsReadFailure(const QString &path, const QString &why)
{
    // The Russian message names the file, and `why` is also passed on separately as the second
    // argument.
    return MovrelError(QStringLiteral("Не удалось прочитать файл настроек \"%1\": %2").arg(path, why), why);
}

MovrelError SettingsWriteFailure(const QString &path, const QString &why)
{
    return MovrelError(QStringLiteral("Не удалось записать файл настроек \"%1\": %2").arg(path, why), why);
}

QString ReadSetting(const QString &iniPath, const QString &section, const QString &key, const QString &defaultValue)
{
    const IniFile file = ReadIniFile(iniPath);
    // A missing file gives the default, but a file that cannot be read still raises from
    // `ReadIniFile`.
    if (!file.exists)
        return defaultValue;
    return IniValue(file.content, section, key, defaultValue);
}

void WriteSetting(const QString &iniPath, const QString &section, const QString &key, const QString &value)
{
    const IniFile file = ReadIniFile(iniPath);
    // For a missing file `content` is empty, so `IniWithValue` creates the section and key from
    // nothing.
    const QByteArray updated = IniWithValue(file.content, section, key, value);
    // When the result is byte-identical, nothing is written, so the file's bytes, owner and mode
    // stay as they are.
    if (file.exists && updated == file.content)
        return; // the value is stored already
    ReplaceIniFile(iniPath, file, updated);
}

void CopySettingsFile(const QString &from, const QString &iniPath)
{
    const IniFile source = ReadIniFile(from);
    // `ReadIniFile` does not treat a missing file as an error, so a missing source is raised here.
    if (!source.exists)
        throw SettingsReadFailure(from, MissingIniFileText());
    CreateIniFile(iniPath, source.content);
}
