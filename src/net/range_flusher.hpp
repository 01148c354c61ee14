#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/file.hpp"
#include "support/error.hpp"

namespace brimhold {

// Most completed ranges whose bytes may wait for the disk at once while the next range arrives.
inline constexpr std::uint64_t MAX_RANGES_AWAITING_FLUSH = 4;

// Flushes a download's ".part" to the disk on a thread of its own once a range is complete, so
// that the next ranges' transfer goes on while the last ones are being made durable. Every
// completed range is covered by a flush that began after it completed; when the disk is slower
// than the transfer, one flush covers every range completed while the last one ran, and the
// transfer waits only once MAX_RANGES_AWAITING_FLUSH ranges are not yet durable. A failed flush
// is returned by the next start() or by wait().
class RangeFlusher {
 public:
  // Flushes through `handle`, a second handle to the file being appended to.
  explicit RangeFlusher(platform::File handle);
  // Flushes what was asked for and not yet flushed (the result is no longer wanted).
  ~RangeFlusher();
  RangeFlusher(const RangeFlusher&) = delete;
  RangeFlusher& operator=(const RangeFlusher&) = delete;

  // Asks for everything written so far to be flushed; waits while too many ranges are not yet
  // durable. Returns the failure of an earlier flush, asking for nothing then.
  Status start();
  // Waits until everything asked for is flushed and returns the result.
  Status wait();

 private:
  void flush_when_asked();

  platform::File file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t asked_ = 0;    // ranges completed and handed over
  std::uint64_t flushed_ = 0;  // of those, how many a finished flush covered
  std::optional<Error> failure_;
  bool stopping_ = false;
  std::jthread flusher_;
};

}  // namespace brimhold
