#include "site/engine_client_library.h"
#include "base/file_trust.h"

// Beside the program; under a Firebird root in bin\ (Firebird 2.5) or in the root itself,
// where Firebird 3 and later install it.
const char *const kClientLibraryFile = "fbclient.dll";
const char *const kClientLibraryUnderRoot = "bin\\fbclient.dll";
const char *const kClientLibraryUnderRootLater = "fbclient.dll";

// A program copied into a folder that others may change (a folder under C:\ inherits
// "Authenticated Users: modify") would load whatever library another user put beside it: the
// library, and every folder on its way, must be the user's, SYSTEM's or the administrators'
// and changeable by nobody else. The loader then holds the file while it maps it.
bool ClientLibraryBesideProgramUsable(const QString &path)
{
    return !path.isEmpty() && !UntrustedEntry(path, TrustedEntry::File);
}

QString SystemClientLibraryPlace(const QString &)
{
    return QString();
}
