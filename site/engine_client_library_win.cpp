#include "site/engine_client_library.h"

#include <QFileInfo>

// On Windows a program's folder under Program Files is writable by administrators only, and
// a site folder's rights are the administrator's choice when it is set up: a client library
// there is used when it is a plain file.
bool ClientLibraryBesideProgramUsable(const QString &path)
{
    const QFileInfo file(path);
    return !path.isEmpty() && file.isFile() && !file.isSymLink();
}
