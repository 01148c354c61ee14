#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/file.hpp"
#include "storage/stoppable_hash.hpp"
#include "support/error.hpp"
#include "support/sha256.hpp"

namespace brimhold {

// The SHA-256 of a file that is still being appended to, read from its beginning behind the
// writer on a thread of its own: once the last byte is written, little is left to read, instead
// of a whole second pass over the file. At the end it reads on to the end of the file, as
// sha256_file does, so the digest is of every byte the file holds.
class GrowingFileDigest {
 public:
  // Opens `path` (already checked for links by the caller) and starts hashing the `size` bytes
  // it holds now.
  static Result<std::unique_ptr<GrowingFileDigest>> start(const std::filesystem::path& path,
                                                          std::uint64_t size);
  // Stops the reading thread, wherever it is.
  ~GrowingFileDigest();
  GrowingFileDigest(const GrowingFileDigest&) = delete;
  GrowingFileDigest& operator=(const GrowingFileDigest&) = delete;

  // The file holds at least `size` bytes now.
  void grew(std::uint64_t size);
  // No more bytes come: reads to the end of the file and returns its digest in hexadecimal.
  // `stop` is asked as sha256_file asks it, and true ends the wait with the pause error.
  Result<std::string> finish(const StopCheck& stop);

 private:
  explicit GrowingFileDigest(platform::File file);
  void read_behind();

  platform::File file_;
  Sha256 hasher_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t readable_ = 0;  // bytes the writer has put in the file
  std::uint64_t hashed_ = 0;
  bool complete_ = false;  // read on to the end of the file
  bool done_ = false;      // the reading thread has ended, with `failure_` or the whole digest
  bool stopping_ = false;
  std::optional<Error> failure_;
  std::jthread reader_;
};

}  // namespace brimhold
