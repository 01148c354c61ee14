/*
 * Holds one POSIX file descriptor and closes it when the owner ends, with -1 standing for none; a
 * move leaves the source empty.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace brimhold::engine {

// An open file descriptor, closed by its owner on every path.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      // After the swap the temporary holds the old descriptor and closes it here.
      UniqueFd(std::move(other)).swap(*this);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void swap(UniqueFd& other) noexcept { std::swap(fd_, other.fd_); }

 private:
  int fd_ = -1;
};

}  // namespace brimhold::engine
