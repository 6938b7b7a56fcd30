#include "db/client_library.h"

#include "db/database_setup.h"
#include "db/fb_error.h"

#include <firebird/Interface.h>

#include <QFile>
#include <QHash>
#include <QMutex>
#include <dlfcn.h>

using namespace Firebird;

const char *const kClientLibraryFile = "libfbclient.so";
const char *const kClientLibraryUnderRoot = "lib/libfbclient.so";
const char *const kClientLibraryUnderRootLater = "";

FbClientLibrary *FbClientLibrary::load(const QString &path)
{
    static QMutex mutex;
    // Never destroyed, like the libraries it lists: they stay reachable to the end.
    static auto &loaded = *new QHash<QString, FbClientLibrary *>;
    QMutexLocker lock(&mutex);
    if (FbClientLibrary *lib = loaded.value(path))
        return lib;
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        throw FbError(QStringLiteral("Cannot load the Firebird client library %1: %2")
                          .arg(path, QString::fromLocal8Bit(why ? why : "")));
    }
    using GetMaster = IMaster *(*)();
    auto getMaster = reinterpret_cast<GetMaster>(dlsym(handle, "fb_get_master_interface"));
    IMaster *master = getMaster ? getMaster() : nullptr;
    if (!master) {
        dlclose(handle);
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

QString FbSystemClientLibrary(const QString &soname)
{
    void *handle = dlopen(QFile::encodeName(soname).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return QString();
    QString path;
    Dl_info info{};
    void *symbol = dlsym(handle, "fb_get_master_interface");
    if (symbol && dladdr(symbol, &info) && info.dli_fname)
        path = QFile::decodeName(info.dli_fname);
    // Kept loaded: the client library does not support being unloaded, and the layer opens
    // this same file again by its full name.
    return path;
}
