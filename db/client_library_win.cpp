#include "db/client_library.h"

#include "db/database_setup.h"
#include "db/fb_error.h"

#include <firebird/Interface.h>

#include <QDir>
#include <QHash>
#include <QMutex>
#include <windows.h>

using namespace Firebird;

// Beside the program; under a Firebird root in bin\ (Firebird 2.5) or in the root itself,
// where Firebird 3 and later install it.
const char *const kClientLibraryFile = "fbclient.dll";
const char *const kClientLibraryUnderRoot = "bin\\fbclient.dll";
const char *const kClientLibraryUnderRootLater = "fbclient.dll";

FbClientLibrary *FbClientLibrary::load(const QString &path)
{
    static QMutex mutex;
    static auto &loaded = *new QHash<QString, FbClientLibrary *>;
    QMutexLocker lock(&mutex);
    if (FbClientLibrary *lib = loaded.value(path))
        return lib;
    // By its full path, its own dependencies (the engine, ICU) from its folder and the
    // system folder only.
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    HMODULE handle = LoadLibraryExW(native.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!handle) {
        const DWORD error = GetLastError();
        throw FbError(QStringLiteral("Cannot load the Firebird client library %1: error %2").arg(path).arg(error));
    }
    using GetMaster = IMaster *(*)();
    auto getMaster = reinterpret_cast<GetMaster>(reinterpret_cast<void *>(GetProcAddress(handle, "fb_get_master_interface")));
    IMaster *master = getMaster ? getMaster() : nullptr;
    if (!master) {
        FreeLibrary(handle);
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

// Windows has no client library installed for every program: only the places above count.
QString FbSystemClientLibrary(const QString &)
{
    return QString();
}
