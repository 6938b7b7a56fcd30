#include "db/socket_keepalive.h"

// The client library opens and keeps its socket to itself here; the attachment's
// dummy-packet interval is what bounds a silent server on Windows.
std::set<ino_t> TcpSocketsOfProcess()
{
    return {};
}

int KeepAliveNewTcpSockets(const std::set<ino_t> &)
{
    return 0;
}
