/*
 * Opens libpcap with dlopen and binds its entry points through dlsym; g_library is the one record
 * of the open library and backs IsLoaded. Load always unloads first, so a second Load releases the
 * first handle and resets every slot before binding again. Binding runs even when nothing opened,
 * which leaves every slot null.
 */
#include "link/u_libpcap_bind.h"

#include <initializer_list>
#include <dlfcn.h>

namespace u_LibpCap {

namespace {
void *g_library = nullptr;
} // namespace

bool Load(const char *libraryName)
{
    Unload();
    if (libraryName) {
        // RTLD_NOW resolves the library's symbols at open, so a missing dependency fails here;
        // RTLD_LOCAL keeps them out of the global namespace.
        g_library = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    } else {
        for (const char *name : {"libpcap.so.1", "libpcap.so.0.8", "libpcap.so"}) {
            g_library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (g_library)
                break;
        }
    }
    // With no library open the lookup returns null for every name.
    const EntryPointLookup lookup = [](const char *name) { return g_library ? dlsym(g_library, name) : nullptr; };
    BindEntryPoints(lookup);
    // Linux opens its sending handle with these instead of pcap_open.
    Bind(lookup, Pcap.pcap_create, "pcap_create");
    Bind(lookup, Pcap.pcap_set_snaplen, "pcap_set_snaplen");
    Bind(lookup, Pcap.pcap_set_promisc, "pcap_set_promisc");
    Bind(lookup, Pcap.pcap_set_timeout, "pcap_set_timeout");
    Bind(lookup, Pcap.pcap_activate, "pcap_activate");
    Bind(lookup, Pcap.pcap_set_buffer_size, "pcap_set_buffer_size");
    return g_library != nullptr;
}

void Unload()
{
    // The slots are reset before dlclose, so none points into an unmapped library.
    Pcap = Api{};
    if (g_library) {
        dlclose(g_library);
        g_library = nullptr;
    }
}

bool IsLoaded()
{
    return g_library != nullptr;
}

} // namespace u_LibpCap
