#include "site/engine_server_mode.h"

#include <firebird/Interface.h>

#include <QFile>
#include <dlfcn.h>

bool IsEmbeddedDatabase(const QString &databaseName)
{
    // A local path starts with "/" (a colon further on is part of a file name); a relative one
    // has no colon. "host:", "host/port:" and "inet://" name a server.
    return databaseName.startsWith(QLatin1Char('/')) || !databaseName.contains(QLatin1Char(':'));
}

EngineModeCheck CheckEmbeddedEngineMode(const QString &clientLibrary)
{
    EngineModeCheck result;
    // Never closed: the engine a client starts keeps threads and state that do not survive
    // dlclose, and the connection loads the same file (the same handle) right after.
    void *handle = ::dlopen(QFile::encodeName(clientLibrary).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return result;
    using GetMaster = Firebird::IMaster *(*)();
    auto getMaster = reinterpret_cast<GetMaster>(::dlsym(handle, "fb_get_master_interface"));
    Firebird::IMaster *master = getMaster ? getMaster() : nullptr;
    if (!master)
        return result;
    Firebird::IConfigManager *manager = master->getConfigManager();
    Firebird::IFirebirdConf *conf = manager ? manager->getFirebirdConf() : nullptr;
    if (!conf)
        return result;
    const unsigned key = conf->getKey("ServerMode");
    const char *value = key != ~0u ? conf->asString(key) : nullptr;
    result.serverMode = QString::fromLocal8Bit(value ? value : "").trimmed();
    conf->release();

    // "" is the engine's default for a library that is not the engine's own build tool: Super.
    const QString mode = result.serverMode.toLower();
    if (mode.isEmpty() || mode == QLatin1String("super") || mode == QLatin1String("threadeddedicated"))
        return result;
    result.stopText = QStringLiteral("Встроенный сервер Firebird работает не в режиме Super (ServerMode = %1). "
                                     "Приложение будет закрыто.")
                          .arg(result.serverMode);
    QString root = QFile::decodeName(manager->getRootDirectory() ? manager->getRootDirectory() : "");
    if (!root.isEmpty() && !root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    result.detail = QStringLiteral("Настройка ServerMode в %1firebird.conf: базу данных, открытую без сервера, "
                                   "в этом режиме могут одновременно изменять несколько программ.")
                        .arg(root);
    return result;
}
