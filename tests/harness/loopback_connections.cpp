/*
 * Runs one accepting thread and one serving thread for each connection, around lists of open
 * sockets and threads guarded by mutex_. start() stores the callback before it launches the
 * accepting thread, because accept_loop() calls it from the new threads. stop() ends the accepting
 * thread first, then the connections, and closes the listener last.
 */
#include "harness/loopback_connections.hpp"

#include <stdexcept>
#include <string>

namespace brimhold::testing {

LoopbackConnections::LoopbackConnections(const char* server_name) {
  // A client that goes away while a reply is written must not end the test process.
  ignore_broken_connections();
  listener_ = listen_on_loopback(port_);
  if (listener_ == INVALID_SOCKET_HANDLE) {
    throw std::runtime_error(std::string(server_name) + ": cannot listen on 127.0.0.1");
  }
}

LoopbackConnections::~LoopbackConnections() {
  stop();
}

void LoopbackConnections::start(Serve serve) {
  serve_ = std::move(serve);
  acceptor_ = std::thread([this] { accept_loop(); });
}

void LoopbackConnections::accept_loop() {
  while (!stopping_) {
    const SocketHandle socket = accept_connection(listener_);
    if (socket == INVALID_SOCKET_HANDLE) {
      continue;
    }
    std::lock_guard lock(mutex_);
    // stop() wakes this loop with a connection of its own.
    if (stopping_) {
      close_socket(socket);
      return;
    }
    sockets_.push_back(socket);
    threads_.emplace_back([this, socket, serial = ++accepted_] { serve_(socket, serial); });
  }
}

void LoopbackConnections::stop() {
  if (stopped_) {
    return;
  }
  stopped_ = true;
  stopping_ = true;
  if (acceptor_.joinable()) {
    const SocketHandle wake = connect_to_loopback(port_);
    // Once this join returns, accept_loop() can add no further socket or thread to the lists read
    // below.
    acceptor_.join();
    if (wake != INVALID_SOCKET_HANDLE) {
      close_socket(wake);
    }
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (const SocketHandle socket : sockets_) {
      shut_down(socket);
    }
    // The threads are joined outside the lock because a serving thread needs mutex_ in forget()
    // before it can finish.
    threads = std::move(threads_);
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  close_socket(listener_);
}

std::size_t LoopbackConnections::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

void LoopbackConnections::track(SocketHandle socket) {
  std::lock_guard lock(mutex_);
  sockets_.push_back(socket);
}

void LoopbackConnections::forget(SocketHandle socket) {
  std::lock_guard lock(mutex_);
  // Erasing and closing under one lock keeps stop() from shutting down a handle number that the
  // system has already given to another socket.
  std::erase(sockets_, socket);
  close_socket(socket);
}

}  // namespace brimhold::testing
