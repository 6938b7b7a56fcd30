#pragma once
// The packet capture library, bound by name at program start and released at the end.
// Nothing links against libpcap: a machine without it still runs the program in IpMode,
// and start-up reports that no network interfaces were found.
#include <pcap/pcap.h>

namespace u_LibpCap {

struct Api {
    decltype(&::pcap_open_live) pcap_open_live = nullptr;
    decltype(&::pcap_open_offline) pcap_open_offline = nullptr;
    decltype(&::pcap_dump_open) pcap_dump_open = nullptr;
    decltype(&::pcap_lookupdev) pcap_lookupdev = nullptr;
    decltype(&::pcap_dispatch) pcap_dispatch = nullptr;
    decltype(&::pcap_loop) pcap_loop = nullptr;
    decltype(&::pcap_dump) pcap_dump = nullptr;
    decltype(&::pcap_next) pcap_next = nullptr;
    decltype(&::pcap_snapshot) pcap_snapshot = nullptr;
    decltype(&::pcap_is_swapped) pcap_is_swapped = nullptr;
    decltype(&::pcap_major_version) pcap_major_version = nullptr;
    decltype(&::pcap_minor_version) pcap_minor_version = nullptr;
    decltype(&::pcap_fileno) pcap_fileno = nullptr;
    decltype(&::pcap_geterr) pcap_geterr = nullptr;
    decltype(&::pcap_close) pcap_close = nullptr;
    decltype(&::pcap_dump_close) pcap_dump_close = nullptr;
    decltype(&::pcap_compile) pcap_compile = nullptr;
    decltype(&::pcap_lookupnet) pcap_lookupnet = nullptr;
    decltype(&::pcap_setfilter) pcap_setfilter = nullptr;
    decltype(&::pcap_findalldevs) pcap_findalldevs = nullptr;
    decltype(&::pcap_freealldevs) pcap_freealldevs = nullptr;
    decltype(&::pcap_sendpacket) pcap_sendpacket = nullptr;
    void *pcap_open = nullptr; // remote-capture extension; Debian's libpcap does not export it
    // Linux replacement for pcap_open: create, set the options, activate.
    decltype(&::pcap_create) pcap_create = nullptr;
    decltype(&::pcap_set_snaplen) pcap_set_snaplen = nullptr;
    decltype(&::pcap_set_promisc) pcap_set_promisc = nullptr;
    decltype(&::pcap_set_timeout) pcap_set_timeout = nullptr;
    decltype(&::pcap_activate) pcap_activate = nullptr;
    decltype(&::pcap_set_buffer_size) pcap_set_buffer_size = nullptr;
};

extern Api Pcap;

// 256 bytes, first byte 0 at program start; its text is never shown.
extern char CaptureErrorBuffer[PCAP_ERRBUF_SIZE];

// Loads the library by name and looks up every entry point by name. Without a name the
// usual sonames are tried in turn (Debian ships libpcap.so.0.8, others libpcap.so.1).
// Returns whether the library itself loaded; missing entry points stay null.
bool Load(const char *libraryName = nullptr);
void Unload();
bool IsLoaded();

// Enumeration that fails (non-zero) instead of crashing when the library or entry point is missing.
int FindAllDevs(pcap_if_t **devices, char *errorBuffer);
void FreeAllDevs(pcap_if_t *devices);

void Close(pcap_t *handle);

} // namespace u_LibpCap
