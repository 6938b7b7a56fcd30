#include "site/site_startup.h"
#include "site/registry.h"
#include "site/settings_ini.h"
#include "base/movrel_error.h"
#include "db/database_setup.h"

namespace {
const QString kMain = QStringLiteral("main");
const QString kDbPath = QStringLiteral("DB_path");
const QString kDbPass = QStringLiteral("DB_pass");
} // namespace

QString TrimControl(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text.at(begin).unicode() <= u' ')
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= u' ')
        --end;
    return text.mid(begin, end - begin);
}

QString NoSettingsText()
{
    return QStringLiteral("Файл настроек не найден. Приложение будет закрыто.");
}

QString NoClientLibraryText()
{
    return QStringLiteral("Библиотека libfbclient.so не найдена. Приложение будет закрыто.");
}

QString NoDatabaseText()
{
    return QStringLiteral("Невозможно соединиться с базой данных. Приложение будет закрыто.");
}

QString AnotherCopyText(const QString &folder)
{
    return QStringLiteral("Программа уже запущена из этой папки (%1). Приложение будет закрыто.").arg(folder);
}

QString StartupClientLibrary(const QString &exeFolder, const Registry &registry, const QString &systemSoname)
{
    return FindClientLibrary(exeFolder, ReadFirebirdRoot(registry), systemSoname);
}

StartupDatabaseSettings ReadStartupDatabaseSettings(const QString &exeFolder, const QString &iniPath)
{
    StartupDatabaseSettings s;
    s.folder = ReadSetting(iniPath, kMain, kDbPath, QString());
    if (s.folder.isEmpty()) {
        s.folder = DefaultDatabaseFolder(exeFolder);
        s.folderDefaulted = true;
    }
    s.password = ReadSetting(iniPath, kMain, kDbPass, DefaultDatabasePassword());
    return s;
}

QString ConnectionFailureDetail(const QString &folder, const std::exception &error)
{
    return QStringLiteral("База данных: %1\n%2").arg(DatabaseFileOf(folder), ErrorTextOf(error).trimmed());
}
