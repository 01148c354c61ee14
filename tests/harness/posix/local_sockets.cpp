/*
 * Carries out the socket helpers with POSIX calls, storing the file descriptor in a SocketHandle.
 * Sockets are created and accepted with close-on-exec set, so a program the tests start does not
 * inherit them and hold a connection open. The functions that open a socket close it again when a
 * later step fails.
 */
#include "harness/local_sockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace brimhold::testing {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

SocketHandle listen_on_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  socklen_t length = sizeof address;
  // Each step runs only if the one before succeeded. getsockname() then overwrites `address` with
  // the bound one, so a request for port 0 yields the port the system chose.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) {
      ::close(fd);
    }
    return INVALID_SOCKET_HANDLE;
  }
  port = ntohs(address.sin_port);
  return fd;
}

SocketHandle accept_connection(SocketHandle listener) {
  int fd = -1;
  // A signal handler can interrupt the wait without any connection having failed, so EINTR tries
  // again.
  while ((fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC)) < 0 &&
         errno == EINTR) {
  }
  return fd < 0 ? INVALID_SOCKET_HANDLE : fd;
}

SocketHandle connect_to_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return INVALID_SOCKET_HANDLE;
}

bool wait_until_readable(SocketHandle socket, int timeout_ms) {
  pollfd watch{static_cast<int>(socket), POLLIN, 0};
  int ready = 0;
  while ((ready = ::poll(&watch, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  // A poll error counts as readable too, so the caller's next receive meets the failure.
  return ready != 0;
}

bool send_all(SocketHandle socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // send() may take only part of the data: if 4 of 10 bytes go out, the loop sends the other 6.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    const ssize_t sent = ::send(static_cast<int>(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

long receive_some(SocketHandle socket, char* buffer, std::size_t size) {
  return static_cast<long>(::recv(static_cast<int>(socket), buffer, size, 0));
}

void finish_sending(SocketHandle socket) {
  ::shutdown(static_cast<int>(socket), SHUT_WR);
}

void shut_down(SocketHandle socket) {
  ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

void close_socket(SocketHandle socket) {
  ::close(static_cast<int>(socket));
}

void ignore_broken_connections() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace brimhold::testing
