#include "link/sender_filter_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace {

// Where the sender's address lies in the packet's IP header.
constexpr int kIpv4SourceOffset = 12;
constexpr int kIpv6SourceOffset = 8;
// Kept whole: the socket cuts nothing from an accepted datagram.
constexpr uint32_t kAccept = 0xFFFFFFFFu;
constexpr uint32_t kDrop = 0;

sock_filter statement(uint16_t code, uint32_t k)
{
    return sock_filter{code, 0, 0, k};
}

sock_filter jumpIfEqual(uint32_t k, uint8_t ifEqual, uint8_t otherwise)
{
    return sock_filter{uint16_t(BPF_JMP | BPF_JEQ | BPF_K), ifEqual, otherwise, k};
}

// The sender's address as the program loads it: 32-bit words, in network byte order read
// as big-endian numbers (the kernel's absolute loads turn them so).
std::vector<std::vector<uint32_t>> wordsOf(QAbstractSocket::NetworkLayerProtocol family,
                                           const QList<QHostAddress> &allowed)
{
    std::vector<std::vector<uint32_t>> out;
    for (const QHostAddress &a : allowed) {
        if (a.protocol() != family)
            continue;
        std::vector<uint32_t> words;
        if (family == QAbstractSocket::IPv4Protocol) {
            words.push_back(a.toIPv4Address());
        } else {
            const Q_IPV6ADDR bytes = a.toIPv6Address();
            for (int w = 0; w < 4; ++w)
                words.push_back((uint32_t(bytes[4 * w]) << 24) | (uint32_t(bytes[4 * w + 1]) << 16)
                                | (uint32_t(bytes[4 * w + 2]) << 8) | uint32_t(bytes[4 * w + 3]));
        }
        if (std::find(out.begin(), out.end(), words) == out.end())
            out.push_back(std::move(words));
    }
    return out;
}

} // namespace

std::vector<sock_filter> SenderFilterProgram(QAbstractSocket::NetworkLayerProtocol family,
                                             const QList<QHostAddress> &allowed)
{
    const std::vector<std::vector<uint32_t>> addresses = wordsOf(family, allowed);
    const bool v4 = family == QAbstractSocket::IPv4Protocol;
    if (!v4 && family != QAbstractSocket::IPv6Protocol)
        return {};
    if (addresses.size() > size_t(v4 ? kSenderFilterMaxIpv4 : kSenderFilterMaxIpv6))
        return {};
    const int base = SKF_NET_OFF + (v4 ? kIpv4SourceOffset : kIpv6SourceOffset);

    // IPv4: load the source once, then one comparison per address.
    // IPv6: per address, load and compare each of the four words; a word that differs goes
    // on to the next address.
    std::vector<sock_filter> program;
    if (v4) {
        program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, uint32_t(base)));
        const size_t n = addresses.size();
        for (size_t i = 0; i < n; ++i) {
            // Equal: jump over the remaining comparisons and the drop to the accept.
            program.push_back(jumpIfEqual(addresses[i][0], uint8_t(n - i), 0));
        }
    } else {
        const size_t n = addresses.size();
        for (size_t i = 0; i < n; ++i) {
            const size_t blocksAfter = n - i - 1;
            for (int w = 0; w < 4; ++w) {
                program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, uint32_t(base + 4 * w)));
                // Instructions left in this block after this jump, then the later blocks and
                // the drop: the accept follows them.
                const size_t leftInBlock = size_t(2 * (3 - w));
                const uint8_t toNextBlock = uint8_t(leftInBlock);
                const uint8_t toAccept = uint8_t(leftInBlock + blocksAfter * 8 + 1);
                program.push_back(w < 3 ? jumpIfEqual(addresses[i][w], 0, toNextBlock)
                                        : jumpIfEqual(addresses[i][w], toAccept, toNextBlock));
            }
        }
    }
    program.push_back(statement(BPF_RET | BPF_K, kDrop));
    program.push_back(statement(BPF_RET | BPF_K, kAccept));
    return program;
}

bool AttachSenderFilter(qintptr fd, QAbstractSocket::NetworkLayerProtocol family, const QList<QHostAddress> &allowed,
                        QString *error)
{
    std::vector<sock_filter> program = SenderFilterProgram(family, allowed);
    if (program.empty()) {
        DetachSenderFilter(fd);
        if (error)
            *error = QStringLiteral("too many addresses for one socket filter");
        return false;
    }
    const sock_fprog fprog{uint16_t(program.size()), program.data()};
    // Attaching replaces the filter before it in one step: no datagram passes unfiltered.
    if (::setsockopt(int(fd), SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) != 0) {
        const int e = errno;
        DetachSenderFilter(fd);
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(e));
        return false;
    }
    return true;
}

void DetachSenderFilter(qintptr fd)
{
    int unused = 0;
    // ENOENT when there was none: nothing to undo.
    ::setsockopt(int(fd), SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused);
}

void DiscardQueuedDatagrams(qintptr fd, int most)
{
    char byte;
    for (int n = 0; n < most && ::recv(int(fd), &byte, 1, MSG_DONTWAIT | MSG_TRUNC) >= 0; ++n) {
    }
}
