#include "site/engine_client_library.h"
#include "db/client_library.h"

#include <QDir>
#include <QFileInfo>

QString ChooseClientLibrary(const QString &programFolder, const QString &firebirdRoot, const QString &systemSoname)
{
    const QFileInfo besideProgram(programFolder + QLatin1String(kClientLibraryFile));
    if (besideProgram.isAbsolute() && besideProgram.isFile()
        && ClientLibraryBesideProgramUsable(besideProgram.absoluteFilePath()))
        return besideProgram.absoluteFilePath();
    const bool rootUsable = QDir::isAbsolutePath(firebirdRoot);
    if (const QFileInfo underRoot(firebirdRoot + QLatin1String(kClientLibraryUnderRoot)); rootUsable && underRoot.isFile())
        return underRoot.absoluteFilePath();
    if (const QFileInfo later(firebirdRoot + QLatin1String(kClientLibraryUnderRootLater));
        rootUsable && *kClientLibraryUnderRootLater && later.isFile())
        return later.absoluteFilePath();
    return FbSystemClientLibrary(systemSoname);
}
