// movrel-rawsend DEVICE
//
// Sends the program's hand-built Ethernet frames on one interface. It is the only file that
// holds CAP_NET_RAW (as a file capability), so it trusts nothing but its own checks: it
// clears its environment, keeps no capability but CAP_NET_RAW and raises that one only
// around opening the capture handle, then drops it for good.
//
// Standard input: one frame per line, as hex digits (either case) ended by '\n'.
// Standard output: one status line for the open and one for each frame:
//   opened                    the handle is open; frames may follow
//   open-failed <text>        the interface could not be opened (the library's text); ends
//   sent                      the frame went out
//   send-failed <text>        the library did not send it (its text)
//   refused <reason>          the frame is not one the program builds; nothing was sent
// A line that is not hex (empty, odd, too long, other characters) is answered with
// "refused malformed input" and ends the helper, as does the end of its input.
#include "frame_check.h"
#include "status_words.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <linux/capability.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxLine = 2 * 1001; // the program's frame buffer, as hex

// Keeps at most CAP_NET_RAW in the permitted set and nothing in the others; `effective`
// says whether CAP_NET_RAW is raised in the effective set. False when the kernel refused.
bool setCapabilities(bool keepNetRaw, bool effective)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const unsigned word = CAP_NET_RAW / 32;
    const uint32_t bit = 1u << (CAP_NET_RAW % 32);
    const bool permitted = keepNetRaw && (data[word].permitted & bit);
    for (auto &d : data)
        d.permitted = d.effective = d.inheritable = 0;
    if (permitted) {
        data[word].permitted = bit;
        if (effective)
            data[word].effective = bit;
    }
    return syscall(SYS_capset, &header, data) == 0;
}

void writeAll(const std::string &line)
{
    const char *p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(3); // nobody reads the answers any more
        p += n;
        left -= size_t(n);
    }
}

void status(const char *word, const char *text = nullptr)
{
    std::string line(word);
    if (text && *text) {
        line += ' ';
        // One line per status, whatever the library's text holds.
        for (const char *c = text; *c; ++c)
            line += (*c == '\n' || *c == '\r') ? ' ' : *c;
    }
    line += '\n';
    writeAll(line);
}

rawsend::Interface describe(pcap_t *handle, const char *device)
{
    rawsend::Interface result;
    ifreq request{};
    std::strncpy(request.ifr_name, device, IFNAMSIZ - 1);
    const int fd = pcap_fileno(handle);
    if (fd >= 0 && ioctl(fd, SIOCGIFHWADDR, &request) == 0 && request.ifr_hwaddr.sa_family == ARPHRD_ETHER) {
        std::memcpy(result.mac.data(), request.ifr_hwaddr.sa_data, 6);
        result.haveMac = true;
    }
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs *a = list; a; a = a->ifa_next) {
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || std::strcmp(a->ifa_name, device) != 0)
                continue;
            const auto *in = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
            std::array<uint8_t, 4> bytes{};
            std::memcpy(bytes.data(), &in->sin_addr.s_addr, 4); // network order: first octet first
            result.addresses.push_back(bytes);
        }
        freeifaddrs(list);
    }
    return result;
}

pcap_t *openDevice(const char *device, char *errors)
{
    pcap_t *h = pcap_create(device, errors);
    if (!h)
        return nullptr;
    pcap_set_snaplen(h, 100);
    pcap_set_promisc(h, 0); // the handle only sends
    pcap_set_timeout(h, 1000);
    pcap_set_buffer_size(h, 65536); // it never captures: a small ring opens and closes faster
    const int rc = pcap_activate(h);
    if (rc < 0) { // warnings (> 0) still give a usable handle
        const char *text = pcap_geterr(h);
        std::snprintf(errors, PCAP_ERRBUF_SIZE, "%s", (text && *text) ? text : pcap_statustostr(rc));
        pcap_close(h);
        return nullptr;
    }
    return h;
}

} // namespace

int main(int argc, char **argv)
{
    // Nothing of the caller's environment is read, and none of it reaches the library.
    clearenv();
    // Only standard input, output and error: no descriptor of the caller's stays open here.
    closefrom(STDERR_FILENO + 1);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    if (!setCapabilities(true, false)) {
        status(RawSendStatus::OpenFailed, "cannot restrict capabilities");
        return 1;
    }

    if (argc != 2 || !*argv[1] || std::strlen(argv[1]) >= IFNAMSIZ) {
        setCapabilities(false, false);
        status(RawSendStatus::OpenFailed, "usage: movrel-rawsend DEVICE");
        return 2;
    }
    const char *device = argv[1];
    // Only a real network interface of this namespace: none of the library's pseudo-devices
    // (D-Bus, USB, Bluetooth, "any"), which cannot send these frames anyway.
    if (if_nametoindex(device) == 0) {
        setCapabilities(false, false);
        status(RawSendStatus::OpenFailed, "no such network interface");
        return 1;
    }

    char errors[PCAP_ERRBUF_SIZE] = {0};
    setCapabilities(true, true);
    pcap_t *handle = openDevice(device, errors);
    // From here on no capability at all: the open socket is all that is needed to send.
    if (!setCapabilities(false, false)) {
        if (handle)
            pcap_close(handle);
        status(RawSendStatus::OpenFailed, "cannot drop capabilities");
        return 1;
    }
    if (!handle) {
        status(RawSendStatus::OpenFailed, errors);
        return 1;
    }
    const rawsend::Interface info = describe(handle, device);
    status(RawSendStatus::Opened);

    std::string pending;
    std::vector<uint8_t> frame;
    char chunk[4096];
    for (;;) {
        const size_t end = pending.find('\n');
        if (end == std::string::npos) {
            if (pending.size() > kMaxLine) {
                status(RawSendStatus::Refused, "malformed input");
                break;
            }
            const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // input closed: the session is over
            pending.append(chunk, size_t(n));
            continue;
        }
        if (end > kMaxLine || !rawsend::ParseHexLine(pending.data(), end, frame)) {
            status(RawSendStatus::Refused, "malformed input");
            break;
        }
        pending.erase(0, end + 1);
        if (const char *why = rawsend::CheckFrame(frame.data(), frame.size(), info)) {
            status(RawSendStatus::Refused, why);
            continue;
        }
        if (pcap_sendpacket(handle, frame.data(), int(frame.size())) != 0)
            status(RawSendStatus::SendFailed, pcap_geterr(handle));
        else
            status(RawSendStatus::Sent);
    }
    pcap_close(handle);
    return 0;
}
