#include "db/database.h"

bool IsServerPipeName(const QString &databaseName)
{
    // A UNC name is the remote provider's named-pipe form.
    return databaseName.startsWith(QLatin1String("\\\\")) || databaseName.startsWith(QLatin1String("//"));
}
