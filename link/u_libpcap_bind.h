#pragma once
// Binding u_LibpCap's entry points by name, shared by the platforms' loaders.
#include "link/u_libpcap.h"

#include <functional>

namespace u_LibpCap {

// The address of an entry point of the loaded capture library; null when it is not loaded
// or lacks that entry point.
using EntryPointLookup = std::function<void *(const char *name)>;

template <class T>
void Bind(const EntryPointLookup &lookup, T &slot, const char *name)
{
    slot = reinterpret_cast<T>(lookup(name));
}

// Binds every entry point that both platforms' capture libraries may export.
void BindEntryPoints(const EntryPointLookup &lookup);

} // namespace u_LibpCap
