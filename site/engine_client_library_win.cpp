#include "site/engine_client_library.h"

#include <QFileInfo>

// Beside the program; under a Firebird root in bin\ (Firebird 2.5) or in the root itself,
// where Firebird 3 and later install it.
const char *const kClientLibraryFile = "fbclient.dll";
const char *const kClientLibraryUnderRoot = "bin\\fbclient.dll";
const char *const kClientLibraryUnderRootLater = "fbclient.dll";

// On Windows a program's folder under Program Files is writable by administrators only, and
// a site folder's rights are the administrator's choice when it is set up: a client library
// there is used when it is a plain file.
bool ClientLibraryBesideProgramUsable(const QString &path)
{
    const QFileInfo file(path);
    return !path.isEmpty() && file.isFile() && !file.isSymLink();
}
