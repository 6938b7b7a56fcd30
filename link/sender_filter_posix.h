#pragma once
// The Linux socket filter program behind AttachSenderFilter (link/sender_filter.h).
#include "link/sender_filter.h"

#include <linux/filter.h>
#include <vector>

// The most addresses one program compares (a jump spans at most 255 instructions).
constexpr int kSenderFilterMaxIpv4 = 200;
constexpr int kSenderFilterMaxIpv6 = 32;

// The filter program for a socket of `family` (IPv4Protocol or IPv6Protocol): addresses of
// that family in `allowed` pass, everything else is dropped. An empty set (or one with no
// address of that family) drops everything. Empty when `allowed` holds more addresses of
// the family than one program compares.
std::vector<sock_filter> SenderFilterProgram(QAbstractSocket::NetworkLayerProtocol family,
                                             const QList<QHostAddress> &allowed);
