// A stand-in for the capture driver's libraries, for tests under Wine where no real one can
// be installed. Built twice: as Wpcap.dll (the device list, open, send, close) and as
// Packet.dll (the adapter's MAC). It lists the adapters the test names in
// MOVREL_STANDIN_ADAPTERS ("name|description|dotted IPv4|MAC as 12 hex digits", entries
// separated by ';'; an empty address gives a device without one) and appends every frame
// it is asked to send to the file MOVREL_STANDIN_FRAMES, one line of hex per frame.
// Plain C++ and Winsock: none of the program's own code.
#include <pcap/pcap.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Adapter {
    std::string name, description, address, mac;
};

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        const size_t end = text.find(separator, begin);
        parts.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos)
            return parts;
        begin = end + 1;
    }
}

std::vector<Adapter> adapters()
{
    std::vector<Adapter> list;
    const char *given = std::getenv("MOVREL_STANDIN_ADAPTERS");
    if (!given || !*given)
        return list;
    for (const std::string &entry : split(given, ';')) {
        const std::vector<std::string> f = split(entry, '|');
        if (f.size() == 4)
            list.push_back({f[0], f[1], f[2], f[3]});
    }
    return list;
}

char *copy(const std::string &text)
{
    char *p = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

struct Handle {
    std::string device;
};

} // namespace

extern "C" {

#ifdef MOVREL_STANDIN_WPCAP
__declspec(dllexport) int pcap_findalldevs(pcap_if_t **devices, char *errorBuffer)
{
    *devices = nullptr;
    if (std::getenv("MOVREL_STANDIN_FAIL")) {
        std::strcpy(errorBuffer, "stand-in told to fail");
        return -1;
    }
    pcap_if_t **next = devices;
    for (const Adapter &a : adapters()) {
        auto *dev = static_cast<pcap_if_t *>(std::calloc(1, sizeof(pcap_if_t)));
        dev->name = copy(a.name);
        dev->description = a.description.empty() ? nullptr : copy(a.description);
        if (!a.address.empty()) {
            auto *addr = static_cast<pcap_addr_t *>(std::calloc(1, sizeof(pcap_addr_t)));
            auto *in = static_cast<sockaddr_in *>(std::calloc(1, sizeof(sockaddr_in)));
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = inet_addr(a.address.c_str());
            addr->addr = reinterpret_cast<sockaddr *>(in);
            dev->addresses = addr;
        }
        *next = dev;
        next = &dev->next;
    }
    return 0;
}

__declspec(dllexport) void pcap_freealldevs(pcap_if_t *devices)
{
    while (devices) {
        pcap_if_t *next = devices->next;
        if (devices->addresses) {
            std::free(devices->addresses->addr);
            std::free(devices->addresses);
        }
        std::free(devices->name);
        std::free(devices->description);
        std::free(devices);
        devices = next;
    }
}

__declspec(dllexport) pcap_t *pcap_open(const char *device, int, int, int, pcap_rmtauth *, char *errorBuffer)
{
    for (const Adapter &a : adapters()) {
        if (a.name == device)
            return reinterpret_cast<pcap_t *>(new Handle{device});
    }
    std::strcpy(errorBuffer, "no such device");
    return nullptr;
}

__declspec(dllexport) int pcap_sendpacket(pcap_t *handle, const unsigned char *frame, int length)
{
    const char *file = std::getenv("MOVREL_STANDIN_FRAMES");
    if (!handle || !file)
        return -1;
    FILE *out = std::fopen(file, "ab");
    if (!out)
        return -1;
    for (int i = 0; i < length; ++i)
        std::fprintf(out, "%02X", frame[i]);
    std::fprintf(out, "\n");
    std::fclose(out);
    return 0;
}

__declspec(dllexport) void pcap_close(pcap_t *handle)
{
    delete reinterpret_cast<Handle *>(handle);
}
#endif

#ifdef MOVREL_STANDIN_PACKET
struct OidData {
    ULONG Oid;
    ULONG Length;
    UCHAR Data[1];
};

__declspec(dllexport) void *PacketOpenAdapter(char *name)
{
    for (const Adapter &a : adapters()) {
        if (a.name == name)
            return new Adapter(a);
    }
    return nullptr;
}

__declspec(dllexport) void PacketCloseAdapter(void *adapter)
{
    delete static_cast<Adapter *>(adapter);
}

__declspec(dllexport) BOOLEAN PacketRequest(void *adapter, BOOLEAN set, OidData *request)
{
    const auto *a = static_cast<const Adapter *>(adapter);
    if (!a || set || request->Oid != 0x01010102 || request->Length < 6 || a->mac.size() != 12)
        return FALSE;
    for (int i = 0; i < 6; ++i)
        request->Data[i] = UCHAR(std::strtoul(a->mac.substr(size_t(i) * 2, 2).c_str(), nullptr, 16));
    return TRUE;
}
#endif
}
