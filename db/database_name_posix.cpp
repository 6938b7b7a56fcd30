/*
 * Without named pipes on this platform, every database name answers false.
 */
#include "db/database.h"

bool IsServerPipeName(const QString &)
{
    return false;
}
