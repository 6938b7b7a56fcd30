#include "link/u_libpcap.h"

#include <cstring>
#include <initializer_list>
#include <dlfcn.h>

namespace u_LibpCap {

Api Pcap;
char CaptureErrorBuffer[PCAP_ERRBUF_SIZE] = {0};

namespace {
void *g_library = nullptr;

template <class T>
void bind(T &slot, const char *name)
{
    slot = reinterpret_cast<T>(g_library ? dlsym(g_library, name) : nullptr);
}
} // namespace

bool Load(const char *libraryName)
{
    Unload();
    if (libraryName) {
        g_library = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    } else {
        for (const char *name : {"libpcap.so.1", "libpcap.so.0.8", "libpcap.so"}) {
            g_library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (g_library)
                break;
        }
    }
    bind(Pcap.pcap_open_live, "pcap_open_live");
    bind(Pcap.pcap_open_offline, "pcap_open_offline");
    bind(Pcap.pcap_dump_open, "pcap_dump_open");
    bind(Pcap.pcap_lookupdev, "pcap_lookupdev");
    bind(Pcap.pcap_dispatch, "pcap_dispatch");
    bind(Pcap.pcap_loop, "pcap_loop");
    bind(Pcap.pcap_dump, "pcap_dump");
    bind(Pcap.pcap_next, "pcap_next");
    bind(Pcap.pcap_snapshot, "pcap_snapshot");
    bind(Pcap.pcap_is_swapped, "pcap_is_swapped");
    bind(Pcap.pcap_major_version, "pcap_major_version");
    bind(Pcap.pcap_minor_version, "pcap_minor_version");
    bind(Pcap.pcap_fileno, "pcap_fileno");
    bind(Pcap.pcap_geterr, "pcap_geterr");
    bind(Pcap.pcap_close, "pcap_close");
    bind(Pcap.pcap_dump_close, "pcap_dump_close");
    bind(Pcap.pcap_compile, "pcap_compile");
    bind(Pcap.pcap_lookupnet, "pcap_lookupnet");
    bind(Pcap.pcap_setfilter, "pcap_setfilter");
    bind(Pcap.pcap_findalldevs, "pcap_findalldevs");
    bind(Pcap.pcap_freealldevs, "pcap_freealldevs");
    bind(Pcap.pcap_sendpacket, "pcap_sendpacket");
    bind(Pcap.pcap_open, "pcap_open");
    bind(Pcap.pcap_create, "pcap_create");
    bind(Pcap.pcap_set_snaplen, "pcap_set_snaplen");
    bind(Pcap.pcap_set_promisc, "pcap_set_promisc");
    bind(Pcap.pcap_set_timeout, "pcap_set_timeout");
    bind(Pcap.pcap_activate, "pcap_activate");
    bind(Pcap.pcap_set_buffer_size, "pcap_set_buffer_size");
    return g_library != nullptr;
}

void Unload()
{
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

int FindAllDevs(pcap_if_t **devices, char *errorBuffer)
{
    *devices = nullptr;
    if (!Pcap.pcap_findalldevs)
        return -1;
    return Pcap.pcap_findalldevs(devices, errorBuffer);
}

void FreeAllDevs(pcap_if_t *devices)
{
    if (devices && Pcap.pcap_freealldevs)
        Pcap.pcap_freealldevs(devices);
}

void Close(pcap_t *handle)
{
    if (handle && Pcap.pcap_close)
        Pcap.pcap_close(handle);
}

} // namespace u_LibpCap
