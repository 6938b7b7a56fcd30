#include "link/sender_filter.h"

#include <winsock2.h>

// Winsock has no filter a program may attach to a socket; the sender check that every
// answer passes is what keeps other hosts out of a session here.
bool AttachSenderFilter(qintptr, QAbstractSocket::NetworkLayerProtocol, const QList<QHostAddress> &, QString *error)
{
    if (error)
        *error = QStringLiteral("no socket filter on this system");
    return false;
}

void DetachSenderFilter(qintptr) {}

void DiscardQueuedDatagrams(qintptr fd, int most)
{
    const SOCKET s = SOCKET(fd);
    char byte;
    for (int n = 0; n < most; ++n) {
        u_long waiting = 0;
        if (ioctlsocket(s, FIONREAD, &waiting) != 0 || waiting == 0)
            break;
        // A datagram longer than the buffer is dropped whole (WSAEMSGSIZE), as wanted.
        if (::recv(s, &byte, 1, 0) == SOCKET_ERROR && WSAGetLastError() != WSAEMSGSIZE)
            break;
    }
}
