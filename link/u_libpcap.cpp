/*
 * Keeps the one table of bound capture-library entry points and the calls that check a slot before
 * using it. Each platform's Load passes a name lookup to BindEntryPoints, which fills the slots
 * both platforms share; the platform's own slots are bound next to it. FindAllDevs, FreeAllDevs
 * and Close can be called before Load, after Unload or when the library lacks the entry point, and
 * then do nothing or fail.
 */
#include "link/u_libpcap_bind.h"

namespace u_LibpCap {

Api Pcap;
char CaptureErrorBuffer[PCAP_ERRBUF_SIZE] = {0};

void BindEntryPoints(const EntryPointLookup &lookup)
{
    // Every slot is overwritten with what the lookup returns, so a name the library lacks leaves a
    // null slot rather than a value from an earlier load.
    Bind(lookup, Pcap.pcap_open_live, "pcap_open_live");
    Bind(lookup, Pcap.pcap_open_offline, "pcap_open_offline");
    Bind(lookup, Pcap.pcap_dump_open, "pcap_dump_open");
    Bind(lookup, Pcap.pcap_lookupdev, "pcap_lookupdev");
    Bind(lookup, Pcap.pcap_dispatch, "pcap_dispatch");
    Bind(lookup, Pcap.pcap_loop, "pcap_loop");
    Bind(lookup, Pcap.pcap_dump, "pcap_dump");
    Bind(lookup, Pcap.pcap_next, "pcap_next");
    Bind(lookup, Pcap.pcap_snapshot, "pcap_snapshot");
    Bind(lookup, Pcap.pcap_is_swapped, "pcap_is_swapped");
    Bind(lookup, Pcap.pcap_major_version, "pcap_major_version");
    Bind(lookup, Pcap.pcap_minor_version, "pcap_minor_version");
    Bind(lookup, Pcap.pcap_fileno, "pcap_fileno");
    Bind(lookup, Pcap.pcap_geterr, "pcap_geterr");
    Bind(lookup, Pcap.pcap_close, "pcap_close");
    Bind(lookup, Pcap.pcap_dump_close, "pcap_dump_close");
    Bind(lookup, Pcap.pcap_compile, "pcap_compile");
    Bind(lookup, Pcap.pcap_lookupnet, "pcap_lookupnet");
    Bind(lookup, Pcap.pcap_setfilter, "pcap_setfilter");
    Bind(lookup, Pcap.pcap_findalldevs, "pcap_findalldevs");
    Bind(lookup, Pcap.pcap_freealldevs, "pcap_freealldevs");
    Bind(lookup, Pcap.pcap_sendpacket, "pcap_sendpacket");
    // This slot is a plain pointer, so a caller must cast it to the function's type before
    // calling, as OpenDevice does.
    Bind(lookup, Pcap.pcap_open, "pcap_open");
}

int FindAllDevs(pcap_if_t **devices, char *errorBuffer)
{
    *devices = nullptr;
    // The list is cleared first: after a -1 from a missing entry point the caller can still hand
    // it to FreeAllDevs, which ignores null.
    if (!Pcap.pcap_findalldevs)
        return -1;
    // On the -1 path errorBuffer is left untouched; only the library writes into it.
    return Pcap.pcap_findalldevs(devices, errorBuffer);
}

void FreeAllDevs(pcap_if_t *devices)
{
    // A null list or an unbound entry point makes this a no-op.
    if (devices && Pcap.pcap_freealldevs)
        Pcap.pcap_freealldevs(devices);
}

void Close(pcap_t *handle)
{
    if (handle && Pcap.pcap_close)
        Pcap.pcap_close(handle);
}

} // namespace u_LibpCap
