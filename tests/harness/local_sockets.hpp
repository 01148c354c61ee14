#pragma once

// TCP sockets on 127.0.0.1 for the test servers, the same on every system (POSIX sockets or
// Winsock behind them).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brimhold::testing {

// A socket of the system; INVALID_SOCKET_HANDLE when there is none.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle INVALID_SOCKET_HANDLE = -1;

// A socket listening on 127.0.0.1:`port` (0: a free one, then written to `port`), or
// INVALID_SOCKET_HANDLE.
SocketHandle listen_on_loopback(std::uint16_t& port);
// The next connection to `listener`, or INVALID_SOCKET_HANDLE.
SocketHandle accept_connection(SocketHandle listener);
// A connection to 127.0.0.1:`port`, or INVALID_SOCKET_HANDLE when nothing accepts there.
SocketHandle connect_to_loopback(std::uint16_t port);
// Waits until `socket` can be read (data, its end, or a shutdown here), at most `timeout_ms`
// (-1: without a limit); false when the time ran out.
bool wait_until_readable(SocketHandle socket, int timeout_ms = -1);
// Sends all of `bytes`; false when the connection failed.
bool send_all(SocketHandle socket, std::string_view bytes);
// Receives what has arrived, at most `size` bytes: their count, 0 at the end of the connection,
// -1 when it failed.
long receive_some(SocketHandle socket, char* buffer, std::size_t size);
// Ends this side's sending: the peer reads the end of the connection.
void finish_sending(SocketHandle socket);
// Ends both directions of the connection; a thread waiting on it wakes up.
void shut_down(SocketHandle socket);
void close_socket(SocketHandle socket);
// A write to a connection the peer has closed fails instead of ending the process.
void ignore_broken_connections();

}  // namespace brimhold::testing
