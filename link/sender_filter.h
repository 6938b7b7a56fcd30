#pragma once
// A socket filter that lets through only datagrams from a set of sender addresses: the
// kernel drops the rest before they take room in the socket's queue, so a flood from other
// hosts cannot crowd out the answers of the controllers being asked.
//
// A classic BPF program attached with SO_ATTACH_FILTER. It reads the sender's address from
// the packet's IP header (the network header, not the UDP payload the socket sees), so the
// program is built for one address family: an IPv4 socket compares IPv4 addresses, an IPv6
// socket compares the 16 bytes of IPv6 addresses. An address of the other family (and so an
// IPv4-mapped or IPv4-compatible IPv6 sender) is never let through the wrong socket.
#include <QHostAddress>
#include <QList>
#include <QString>

// Replaces the filter of socket `fd` with one for `allowed`. False (with `error`) when the
// kernel refuses it or the set is too large; the socket then keeps no filter at all. On
// Windows, where Winsock has no such filter, always false: the sender check alone holds the
// others off there.
bool AttachSenderFilter(qintptr fd, QAbstractSocket::NetworkLayerProtocol family, const QList<QHostAddress> &allowed,
                        QString *error = nullptr);
// Removes the socket's filter, if it has one: every sender reaches it again.
void DetachSenderFilter(qintptr fd);

// Drops, unread, every datagram waiting in the queue of socket `fd` (at most `most`).
void DiscardQueuedDatagrams(qintptr fd, int most);
