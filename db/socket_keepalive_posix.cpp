/*
 * Finds the process's TCP sockets by listing its descriptors under /proc and identifies each one
 * by inode. Keep-alive timings are then set on every socket absent from an earlier snapshot:
 * TcpSocketsOfProcess() is taken before an attach and passed to KeepAliveNewTcpSockets() after it.
 */
#include "db/socket_keepalive.h"

#include <QDir>
#include <QFile>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

// The descriptors of the process that are TCP sockets (IPv4 or IPv6), with their inodes.
template <class F>
void forEachTcpSocket(F &&f)
{
    // System is included so that descriptor links, which for sockets point at no file, are listed
    // as well.
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &name : fds) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        if (!ok)
            continue;
        // Sockets are told apart by inode rather than by descriptor number, since a number that
        // was closed and reused would look like an old socket.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        int domain = 0, type = 0, protocol = 0;
        socklen_t len = sizeof(int);
        if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || (domain != AF_INET && domain != AF_INET6))
            continue;
        len = sizeof(int);
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
            continue;
        len = sizeof(int);
        if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) != 0 || protocol != IPPROTO_TCP)
            continue;
        f(fd, st.st_ino);
    }
}

} // namespace

std::set<SocketId> TcpSocketsOfProcess()
{
    std::set<SocketId> inodes;
    forEachTcpSocket([&](int, ino_t inode) { inodes.insert(inode); });
    return inodes;
}

int KeepAliveNewTcpSockets(const std::set<SocketId> &before)
{
    int set = 0;
    forEachTcpSocket([&](int fd, ino_t inode) {
        if (before.count(inode))
            return;
        // An idle peer is given up after 20 + 4 × 10 = 60 s; TCP_USER_TIMEOUT takes milliseconds,
        // so 60 × 1000 = 60000.
        const int on = 1, idle = kKeepAliveIdleSeconds, interval = kKeepAliveIntervalSeconds, count = kKeepAliveCount;
        const unsigned int userTimeout = kUnacknowledgedLimitSeconds * 1000u;
        const bool ok = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0
                        && ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0
                        && ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0
                        && ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0
                        && ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout) == 0;
        // The && chain stops at the first option that fails, and a socket is counted only when all
        // five options were set.
        if (ok)
            ++set;
    });
    return set;
}
