#include "db/client_library.h"

#include "base/access_list_win.h"
#include "db/fb_error.h"

#include <QDir>
#include <windows.h>

namespace {

// Closes a handle when the scope ends.
struct FileHandle {
    HANDLE h;
    ~FileHandle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

bool sameFile(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y)
        && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh
        && x.nFileIndexLow == y.nFileIndexLow;
}

} // namespace

void *FbClientLibrary::openFile(const QString &path)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    // Held open while it is mapped, shared for reading only: nobody writes, renames or replaces
    // it in between. Its own owner and access list are judged again on this handle, and the
    // module mapped must be this file.
    FileHandle held{CreateFileW(native.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (held.h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        throw FbError(QStringLiteral("Cannot load the Firebird client library %1: error %2").arg(path).arg(error));
    }
    if (const std::optional<TrustProblem> problem = UntrustedOpenFile(held.h, path))
        throw FbError(QStringLiteral("The Firebird client library %1 is not used: %2 (%3)")
                          .arg(path, problem->reason, problem->ownerAndMode()));
    // By its full path, its own dependencies (the engine, ICU) from its folder and the
    // system folder only.
    HMODULE handle = LoadLibraryExW(native.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!handle) {
        const DWORD error = GetLastError();
        throw FbError(QStringLiteral("Cannot load the Firebird client library %1: error %2").arg(path).arg(error));
    }
    wchar_t mapped[32768];
    const DWORD length = GetModuleFileNameW(handle, mapped, DWORD(std::size(mapped)));
    FileHandle module{length && length < std::size(mapped)
                          ? CreateFileW(mapped, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr)
                          : INVALID_HANDLE_VALUE};
    if (module.h == INVALID_HANDLE_VALUE || !sameFile(module.h, held.h)) {
        // A module of that name was already mapped from elsewhere: not the file judged.
        FreeLibrary(handle);
        throw FbError(QStringLiteral("Cannot load the Firebird client library %1: another file of that name is loaded").arg(path));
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
QString FbSystemClientLibraryName()
{
    return QStringLiteral("fbclient.dll");
}

QString FbSystemClientLibrary(const QString &)
{
    return QString();
}
