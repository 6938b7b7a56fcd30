#pragma once
// The Firebird client library, loaded at run time from exactly the file that start-up chose.
// Loaded once per process and never unloaded: the embedded engine it starts keeps threads and
// global state that do not survive dlclose.
#include <QString>

namespace Firebird {
class IMaster;
class IUtil;
} // namespace Firebird

class FbClientLibrary {
public:
    // The library of `path`, loaded on first use; throws FbError when it cannot be loaded or
    // is no Firebird 3 client library.
    static FbClientLibrary *load(const QString &path);

    const QString &path() const { return m_path; }
    Firebird::IMaster *master() const { return m_master; }
    Firebird::IUtil *util() const { return m_util; }

private:
    FbClientLibrary() = default;
    // The platform's loader: maps the file by its full path (throws FbError with the loader's
    // reason), finds an entry point, unmaps a file that is no client library.
    static void *openFile(const QString &path);
    static void *entryPoint(void *handle, const char *name);
    static void closeFile(void *handle);

    QString m_path;
    void *m_handle = nullptr;
    Firebird::IMaster *m_master = nullptr;
    Firebird::IUtil *m_util = nullptr;
};

// The name by which the system's loader finds the client library installed for every program
// (Debian's libfbclient.so.2); Windows has none such, and names the client library file.
QString FbSystemClientLibraryName();

// The file of the client library that the system's loader finds by `soname`, or the empty
// text.
QString FbSystemClientLibrary(const QString &soname = FbSystemClientLibraryName());
