#pragma once
// Keep-alive for the client's connection to a database server. The client library sets
// SO_KEEPALIVE at most, with the kernel's timings (the first probe after two hours), and
// bounds nothing once a request is on its way: a network that goes silent without a reset
// would hold a load or a start-up for hours. The attachment's socket gets timings of its own.
#include <cstdint>
#include <set>

// A socket of the process as the system names it (on Linux its inode).
using SocketId = std::uint64_t;

// The TCP sockets the process holds now.
std::set<SocketId> TcpSocketsOfProcess();

// Sets keep-alive timings and a limit on unacknowledged data on every TCP socket of the
// process that is not in `before` (the ones an attach has just opened). Returns how many.
int KeepAliveNewTcpSockets(const std::set<SocketId> &before);

// The timings, in seconds: a silent peer is given up after about a minute either way
// (idle: first probe after kIdle, then kCount probes kInterval apart; data sent: kUserTimeout).
constexpr int kKeepAliveIdleSeconds = 20;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveCount = 4;
constexpr int kUnacknowledgedLimitSeconds = 60;
