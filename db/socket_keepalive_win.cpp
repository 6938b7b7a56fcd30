#include "db/socket_keepalive.h"

// The client library opens and keeps its socket to itself here; the attachment's
// dummy-packet interval is what bounds a silent server on Windows.
std::set<SocketId> TcpSocketsOfProcess()
{
    return {};
}

int KeepAliveNewTcpSockets(const std::set<SocketId> &)
{
    return 0;
}
