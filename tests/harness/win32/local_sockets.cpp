#include <winsock2.h>
// After winsock2.h, which it needs.
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

#include "harness/local_sockets.hpp"

namespace brimhold::testing {
namespace {

void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

SocketHandle handle_of(SOCKET socket) {
  return socket == INVALID_SOCKET ? INVALID_SOCKET_HANDLE : static_cast<SocketHandle>(socket);
}

}  // namespace

// With `port` 0 the system picks a free port at bind, and getsockname tells which; on failure
// `port` keeps its old value.
SocketHandle listen_on_loopback(std::uint16_t& port) {
  start_winsock();
  const SOCKET socket =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  sockaddr_in address = loopback(port);
  int length = sizeof address;
  if (socket == INVALID_SOCKET ||
      ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket, 64) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (socket != INVALID_SOCKET) {
      ::closesocket(socket);
    }
    return INVALID_SOCKET_HANDLE;
  }
  port = ntohs(address.sin_port);
  return handle_of(socket);
}

SocketHandle accept_connection(SocketHandle listener) {
  return handle_of(::accept(static_cast<SOCKET>(listener), nullptr, nullptr));
}

SocketHandle connect_to_loopback(std::uint16_t port) {
  start_winsock();
  const SOCKET socket =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  const sockaddr_in address = loopback(port);
  if (socket != INVALID_SOCKET &&
      ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return handle_of(socket);
  }
  if (socket != INVALID_SOCKET) {
    ::closesocket(socket);
  }
  return INVALID_SOCKET_HANDLE;
}

bool wait_until_readable(SocketHandle socket, int timeout_ms) {
  WSAPOLLFD watch{static_cast<SOCKET>(socket), POLLRDNORM, 0};
  // A hang-up or a failed poll counts as readable too: only an elapsed timeout gives false.
  return ::WSAPoll(&watch, 1, timeout_ms) != 0;
}

bool send_all(SocketHandle socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // The cap of 1 << 20 bytes keeps the length within an int. 3,000,000 bytes take at least three
    // rounds, more when send accepts less than it was offered.
    const int sent = ::send(static_cast<SOCKET>(socket), bytes.data(),
                            static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Zero means the peer has finished sending; a negative value is an error.
long receive_some(SocketHandle socket, char* buffer, std::size_t size) {
  return ::recv(static_cast<SOCKET>(socket), buffer,
                static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
}

// Closes one direction only: the peer reads an end of stream, while its answer can still be
// received.
void finish_sending(SocketHandle socket) {
  ::shutdown(static_cast<SOCKET>(socket), SD_SEND);
}

void shut_down(SocketHandle socket) {
  ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

void close_socket(SocketHandle socket) {
  ::closesocket(static_cast<SOCKET>(socket));
}

void ignore_broken_connections() {
  // Winsock reports a write to a closed connection as an error; there is no signal.
}

}  // namespace brimhold::testing
