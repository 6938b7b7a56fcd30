#include "db/client_library.h"

#include "db/fb_error.h"

#include <QDir>
#include <windows.h>

void *FbClientLibrary::openFile(const QString &path)
{
    // By its full path, its own dependencies (the engine, ICU) from its folder and the
    // system folder only.
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    HMODULE handle = LoadLibraryExW(native.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!handle) {
        const DWORD error = GetLastError();
        throw FbError(QStringLiteral("Cannot load the Firebird client library %1: error %2").arg(path).arg(error));
    }
    return handle;
}

void *FbClientLibrary::entryPoint(void *handle, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void FbClientLibrary::closeFile(void *handle)
{
    FreeLibrary(static_cast<HMODULE>(handle));
}

// Windows has no client library installed for every program: only the program's folder and
// the Firebird root count.
QString FbSystemClientLibrary(const QString &)
{
    return QString();
}
