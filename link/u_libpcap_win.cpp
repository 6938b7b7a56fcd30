/*
 * Opens Wpcap.dll, and for a default load also Packet.dll, with LoadLibraryExW and binds through
 * GetProcAddress. g_wpcap backs the shared Pcap slots; g_packet backs only the three Packet
 * pointers that RequestAdapterMac uses. OpenDevice and SendFrame call the bound slots after
 * checking them. Unload clears every pointer before freeing either module.
 */
#include "link/u_libpcap_bind.h"
#include "link/u_libpcap_win.h"

#include <windows.h>

#include <QByteArray>
#include <cstring>
#include <string>

namespace u_LibpCap {

namespace {
HMODULE g_wpcap = nullptr;
HMODULE g_packet = nullptr;

// Packet.dll: the adapter object and the request record of a driver query.
struct PacketOidData {
    ULONG Oid;
    ULONG Length;
    UCHAR Data[13];
};
using PacketOpenAdapterFn = void *(*)(char *);
using PacketCloseAdapterFn = void (*)(void *);
using PacketRequestFn = BOOLEAN (*)(void *, BOOLEAN, PacketOidData *);
// Null unless Packet.dll loaded and exports the name; checked together with the two below before
// any call.
PacketRequestFn g_packetRequest = nullptr;
PacketOpenAdapterFn g_packetOpenAdapter = nullptr;
PacketCloseAdapterFn g_packetCloseAdapter = nullptr;

constexpr ULONG kOid8023CurrentAddress = 0x01010102;

template <class T>
void bind(HMODULE library, T &slot, const char *name)
{
    // GetProcAddress returns FARPROC; going through void* lets it become the slot's type. A null
    // module leaves the slot null.
    slot = library ? reinterpret_cast<T>(reinterpret_cast<void *>(GetProcAddress(library, name))) : nullptr;
}

// The capture libraries are looked for in the system folder and in Npcap's folder under it,
// never in the program's or the current folder or along PATH.
HMODULE loadCaptureLibrary(const wchar_t *name)
{
    // The Npcap folder is added at most once per process, even when the system folder could not be
    // read.
    static bool npcapFolderAdded = false;
    if (!npcapFolderAdded) {
        wchar_t system[MAX_PATH];
        const UINT n = GetSystemDirectoryW(system, MAX_PATH);
        // n is the length without the terminator. Example: "C:\Windows\system32" gives n = 19 and
        // the folder "C:\Windows\system32\Npcap", well inside MAX_PATH.
        if (n > 0 && n < MAX_PATH - 8) {
            std::wstring folder(system, n);
            folder += L"\\Npcap";
            // Added to the user folders that LOAD_LIBRARY_SEARCH_USER_DIRS searches below.
            AddDllDirectory(folder.c_str());
        }
        npcapFolderAdded = true;
    }
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
}
} // namespace

bool Load(const char *libraryName)
{
    Unload();
    if (libraryName) {
        // Each byte becomes one wide character.
        const std::wstring path = std::wstring(libraryName, libraryName + std::strlen(libraryName));
        // With LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR the name must be a full path, and the DLL's
        // dependencies are looked for in its own folder, then in the system folder.
        g_wpcap = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    } else {
        g_wpcap = loadCaptureLibrary(L"Wpcap.dll");
    }
    BindEntryPoints([](const char *name) {
        return g_wpcap ? reinterpret_cast<void *>(GetProcAddress(g_wpcap, name)) : nullptr;
    });

    // With an explicit library Packet.dll is not loaded, so RequestAdapterMac then returns false.
    g_packet = libraryName ? nullptr : loadCaptureLibrary(L"Packet.dll");
    bind(g_packet, g_packetRequest, "PacketRequest");
    bind(g_packet, g_packetOpenAdapter, "PacketOpenAdapter");
    bind(g_packet, g_packetCloseAdapter, "PacketCloseAdapter");
    return g_wpcap != nullptr;
}

void Unload()
{
    // The pointers go first, then Packet.dll, then Wpcap.dll.
    Pcap = Api{};
    g_packetRequest = nullptr;
    g_packetOpenAdapter = nullptr;
    g_packetCloseAdapter = nullptr;
    if (g_packet) {
        FreeLibrary(g_packet);
        g_packet = nullptr;
    }
    if (g_wpcap) {
        FreeLibrary(g_wpcap);
        g_wpcap = nullptr;
    }
}

bool IsLoaded()
{
    return g_wpcap != nullptr;
}

pcap_t *OpenDevice(const char *device, char *errorBuffer)
{
    using PcapOpen = pcap_t *(*)(const char *, int, int, int, pcap_rmtauth *, char *);
    // The void pointer slot is cast to the declared signature before use.
    const auto open = reinterpret_cast<PcapOpen>(Pcap.pcap_open);
    // An empty device name is rejected before the library is called.
    if (!open || !device || !*device)
        return nullptr;
    // The handle only sends: promiscuous mode stays off.
    return open(device, 100, 0, 1000, nullptr, errorBuffer);
}

int SendFrame(pcap_t *handle, const unsigned char *frame, int length)
{
    if (!handle || !Pcap.pcap_sendpacket)
        return -1;
    // The library's return value is passed back as is.
    return Pcap.pcap_sendpacket(handle, frame, length);
}

bool RequestAdapterMac(const char *device, std::array<uint8_t, 6> &mac)
{
    // Zeroed first, so every false return leaves six zero bytes.
    mac.fill(0);
    if (!g_packetRequest || !g_packetOpenAdapter || !g_packetCloseAdapter || !device || !*device)
        return false;
    // The copy gives the writable char pointer that PacketOpenAdapter takes.
    QByteArray name(device);
    void *adapter = g_packetOpenAdapter(name.data());
    if (!adapter)
        return false;
    PacketOidData request{};
    request.Oid = kOid8023CurrentAddress;
    // Six bytes are asked for, the size of the MAC copied out below.
    request.Length = 6;
    const bool ok = g_packetRequest(adapter, FALSE, &request) != 0;
    // The adapter is closed before the result is looked at, so it is closed on both outcomes.
    g_packetCloseAdapter(adapter);
    // Only the first six bytes of Data are taken, and only on success.
    if (ok)
        std::memcpy(mac.data(), request.Data, mac.size());
    return ok;
}

} // namespace u_LibpCap
