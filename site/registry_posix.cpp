#include "site/registry.h"

std::shared_ptr<const Registry> SystemRegistry()
{
    return std::make_shared<LinuxRegistry>();
}
