#include "site/engine_lock_folder.h"

// The Windows engine keeps its locks in kernel objects of the session, not in a folder that
// others could plant files in: nothing to prepare.
EngineLockFolder UsePrivateEngineLockFolder()
{
    return EngineLockFolder{};
}
