#include "site/engine_client_library.h"
#include "base/file_trust.h"

#include <QFileInfo>

const char *const kClientLibraryFile = "libfbclient.so";
const char *const kClientLibraryUnderRoot = "lib/libfbclient.so";
const char *const kClientLibraryUnderRootLater = "";

bool ClientLibraryBesideProgramUsable(const QString &path)
{
    // Every link on the way is resolved: what counts is the file the loader would map, and
    // the folders that hold it, where whoever may write may put another file in its place.
    const QString resolved = path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
    return !resolved.isEmpty() && !UntrustedEntry(resolved, TrustedEntry::File);
}

QString SystemClientLibraryPlace(const QString &systemSoname)
{
    return systemSoname.isEmpty() ? QString() : QStringLiteral("системная библиотека %1").arg(systemSoname);
}
