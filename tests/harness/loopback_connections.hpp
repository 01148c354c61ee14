#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "harness/local_sockets.hpp"

namespace brimhold::testing {

// The connections of a test server on 127.0.0.1 (ephemeral port): each accepted connection is
// served on a thread of its own until the server stops, which stops accepting, shuts every
// connection down and waits for those threads.
class LoopbackConnections {
 public:
  // Called on the connection's own thread with the connection and its number (from 1); it
  // hands the socket back with forget() when it is done.
  using Serve = std::function<void(SocketHandle socket, std::size_t serial)>;

  // Listens; throws when it cannot.
  explicit LoopbackConnections(const char* server_name);
  ~LoopbackConnections();
  LoopbackConnections(const LoopbackConnections&) = delete;
  LoopbackConnections& operator=(const LoopbackConnections&) = delete;

  // Starts accepting.
  void start(Serve serve);
  // Stops accepting, ends every connection and waits for their threads (once).
  void stop();

  std::uint16_t port() const { return port_; }
  bool stopping() const { return stopping_; }
  // Connections accepted so far.
  std::size_t accepted() const;

  // Another socket of a connection (a tunnel's far side, say), shut down on stop as well.
  void track(SocketHandle socket);
  // Closes a socket the server is done with.
  void forget(SocketHandle socket);

 private:
  void accept_loop();

  Serve serve_;

  SocketHandle listener_ = INVALID_SOCKET_HANDLE;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  bool stopped_ = false;
  mutable std::mutex mutex_;
  std::size_t accepted_ = 0;
  std::vector<SocketHandle> sockets_;  // open sockets, shut down on stop
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace brimhold::testing
