/*
 * Maps the client library with dlopen on POSIX systems. RTLD_NOW makes a missing dependency fail
 * right here rather than at a later call, and RTLD_LOCAL keeps its symbols from libraries loaded
 * later; a failure carries dlerror's text.
 */
#include "db/client_library.h"

#include "db/fb_error.h"

#include <QFile>
#include <dlfcn.h>

void *FbClientLibrary::openFile(const QString &path)
{
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        throw FbError(QStringLiteral("Cannot load the Firebird client library %1: %2")
                          .arg(path, QString::fromLocal8Bit(why ? why : "")));
    }
    return handle;
}

void *FbClientLibrary::entryPoint(void *handle, const char *name)
{
    return dlsym(handle, name);
}

void FbClientLibrary::closeFile(void *handle)
{
    dlclose(handle);
}

QString FbSystemClientLibraryName()
{
    return QStringLiteral("libfbclient.so.2");
}

QString FbSystemClientLibrary(const QString &soname)
{
    void *handle = dlopen(QFile::encodeName(soname).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return QString();
    QString path;
    Dl_info info{};
    // dladdr on the master entry point tells which file the loader chose for the soname; an
    // unloadable soname, a missing symbol or no file name gives the empty text.
    void *symbol = dlsym(handle, "fb_get_master_interface");
    if (symbol && dladdr(symbol, &info) && info.dli_fname)
        path = QFile::decodeName(info.dli_fname);
    // Kept loaded: the client library does not support being unloaded, and the layer opens
    // this same file again by its full name.
    return path;
}
