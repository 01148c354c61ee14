/*
 * Hashes a file on a second thread while a writer appends to it. grew() raises the limit up to
 * which that thread may read, and finish() lifts the limit so that it reads on to the end of the
 * file. One mutex guards the counters and flags, and one condition variable carries wake-ups in
 * both directions.
 */
#include "net/growing_file_digest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/path_text.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {

namespace {

// How often a wait for the last bytes asks whether to stop: about as often as a hash of one
// buffer takes.
constexpr auto STOP_CHECK_INTERVAL = std::chrono::milliseconds(2);

}  // namespace

Result<std::unique_ptr<GrowingFileDigest>> GrowingFileDigest::start(
    const std::filesystem::path& path, std::uint64_t size) {
  auto file = platform::open_for_reading(path);
  if (!file) {
    return fail(std::move(file.error()).context(fmt::format("Open {}", platform::path_text(path))));
  }
  std::unique_ptr<GrowingFileDigest> digest(new GrowingFileDigest(std::move(*file)));
  digest->grew(size);
  // The raw pointer stays valid when the unique_ptr is returned, since the object itself does not
  // move.
  digest->reader_ = std::jthread([raw = digest.get()] { raw->read_behind(); });
  return digest;
}

GrowingFileDigest::GrowingFileDigest(platform::File file) : file_(std::move(file)) {}

// reader_ is declared last, so it is destroyed first and joins the thread while the mutex, file
// and hasher still exist.
GrowingFileDigest::~GrowingFileDigest() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

void GrowingFileDigest::grew(std::uint64_t size) {
  {
    const std::lock_guard lock(mutex_);
    readable_ = std::max(readable_, size);
  }
  changed_.notify_all();
}

void GrowingFileDigest::read_behind() {
  std::vector<std::uint8_t> buffer(HASH_BUFFER_BYTES);
  while (true) {
    std::size_t wanted = buffer.size();
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || complete_ || readable_ > hashed_; });
      if (stopping_) {
        return;
      }
      if (!complete_) {
        // With 100 bytes hashed and 150 readable, at most 50 are requested.
        wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, readable_ - hashed_));
      }
    }
    // Reading without the lock keeps grew() from waiting on the disk.
    auto count = file_.read(std::span(buffer).first(wanted));
    const std::lock_guard lock(mutex_);
    if (!count) {
      failure_ = std::move(count.error());
    } else if (*count == 0 && !complete_) {
      failure_ = Error("The file being downloaded is shorter than its bytes written");
    }
    const bool at_end = !failure_ && *count == 0;
    if (failure_ || at_end) {
      done_ = true;
      changed_.notify_all();
      return;
    }
    hasher_.update(std::span(buffer).first(*count));
    hashed_ += *count;
  }
}

Result<std::string> GrowingFileDigest::finish(const StopCheck& stop) {
  {
    const std::lock_guard lock(mutex_);
    complete_ = true;
  }
  changed_.notify_all();
  std::unique_lock lock(mutex_);
  while (!done_) {
    if (stop()) {
      // The thread keeps reading after this return, until it ends or the destructor stops it.
      return paused();
    }
    changed_.wait_for(lock, STOP_CHECK_INTERVAL, [&] { return done_; });
  }
  if (failure_) {
    return fail(std::move(*failure_));
  }
  return hasher_.finish_hex();
}

}  // namespace brimhold
