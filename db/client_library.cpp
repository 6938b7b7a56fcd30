/*
 * Loads a Firebird client library once per path and keeps it for the life of the process: a
 * mutex-guarded map hands back the same FbClientLibrary for a repeated path.
 */
#include "db/client_library.h"

#include "db/fb_error.h"

#include <firebird/Interface.h>

#include <QHash>
#include <QMutex>

using namespace Firebird;

FbClientLibrary *FbClientLibrary::load(const QString &path)
{
    static QMutex mutex;
    // Never destroyed, like the libraries it lists: they stay reachable to the end.
    static auto &loaded = *new QHash<QString, FbClientLibrary *>;
    // Held across the loading too, so two threads asking for one new path map it only once.
    QMutexLocker lock(&mutex);
    if (FbClientLibrary *lib = loaded.value(path))
        return lib;
    void *handle = openFile(path);
    using GetMaster = IMaster *(*)();
    auto getMaster = reinterpret_cast<GetMaster>(entryPoint(handle, "fb_get_master_interface"));
    IMaster *master = getMaster ? getMaster() : nullptr;
    // Unmapped before the throw and never recorded, so a later call with that path tries again.
    if (!master) {
        closeFile(handle);
        throw FbError(QStringLiteral("%1 is not a Firebird 3 client library (no fb_get_master_interface)").arg(path));
    }
    auto *lib = new FbClientLibrary;
    lib->m_path = path;
    lib->m_handle = handle;
    lib->m_master = master;
    lib->m_util = master->getUtilInterface();
    loaded.insert(path, lib);
    return lib;
}
