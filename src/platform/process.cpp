#include "platform/process.hpp"

#include <utility>

// What both systems share: moves, destruction and starting a program left to run on its own.
// Each system hands a child it lets go to its own background waiter (release).
namespace brimhold::platform {

Process::~Process() {
  release();
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      handle_(std::exchange(other.handle_, NO_NATIVE_HANDLE)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    handle_ = std::exchange(other.handle_, NO_NATIVE_HANDLE);
  }
  return *this;
}

Status spawn_detached(const SpawnRequest& request) {
  // The Process is let go at once; its background waiter collects its end.
  auto started = spawn(request);
  if (!started) {
    return fail(std::move(started.error()));
  }
  return {};
}

}  // namespace brimhold::platform
