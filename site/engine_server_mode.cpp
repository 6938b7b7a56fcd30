/*
 * Tells whether a database name is opened in-process and reads ServerMode from the loaded client's
 * configuration through its master interface. Empty, Super and ThreadedDedicated pass; anything
 * else gets a stop text, plus a detail naming firebird.conf under the engine's root. A missing
 * master, manager or configuration leaves the result usable.
 */
#include "site/engine_server_mode.h"

#include <firebird/Interface.h>

#include "db/client_library.h"
#include "db/database.h"

#include <QDir>
#include <QFile>

bool IsEmbeddedDatabase(const QString &databaseName)
{
    return IsLocalDatabaseName(databaseName);
}

EngineModeCheck CheckEmbeddedEngineMode(const FbClientLibrary &library)
{
    EngineModeCheck result;
    Firebird::IMaster *master = library.master();
    if (!master)
        return result;
    Firebird::IConfigManager *manager = master->getConfigManager();
    Firebird::IFirebirdConf *conf = manager ? manager->getFirebirdConf() : nullptr;
    if (!conf)
        return result;
    // The code takes ~0u as "no such key", and that reads as an empty mode.
    const unsigned key = conf->getKey("ServerMode");
    const char *value = key != ~0u ? conf->asString(key) : nullptr;
    result.serverMode = QString::fromLocal8Bit(value ? value : "").trimmed();
    conf->release();

    // "" is the engine's default for a library that is not the engine's own build tool: Super.
    const QString mode = result.serverMode.toLower();
    // Compared in lower case, so "SUPER" passes while "SuperClassic" or "Classic" stops.
    if (mode.isEmpty() || mode == QLatin1String("super") || mode == QLatin1String("threadeddedicated"))
        return result;
    result.stopText = QStringLiteral("Встроенный сервер Firebird работает не в режиме Super (ServerMode = %1). "
                                     "Приложение будет закрыто.")
                          .arg(result.serverMode);
    // A root "/opt/firebird" becomes "/opt/firebird/", so the detail reads
    // "/opt/firebird/firebird.conf".
    QString root = QFile::decodeName(manager->getRootDirectory() ? manager->getRootDirectory() : "");
    if (!root.isEmpty() && !root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    result.detail = QStringLiteral("Настройка ServerMode в %1firebird.conf: базу данных, открытую без сервера, "
                                   "в этом режиме могут одновременно изменять несколько программ.")
                        .arg(root);
    return result;
}
