#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "engine/pack/game_tree.hpp"
#include "platform/file.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// A file as it was written and moved into place: its size, its SHA-256 read back from the disk,
// and its stamp in place.
struct WrittenFile {
  std::uint64_t bytes = 0;
  Digest sha256{};
  FileStamp stamp;
};

// A file written under a temporary sibling name and moved into place only when complete; the
// temporary file goes away on every failure path.
class PendingFile {
 public:
  explicit PendingFile(std::filesystem::path target);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  Status open();
  const platform::File& file() const { return file_; }

  // Appends bytes, and starts writing them to the disk every few MiB, so that the flush at the
  // end has little left to wait for.
  Status append(std::span<const std::uint8_t> bytes);

  // Makes the file another name of `source` instead of writing it (same bytes, no copy).
  // Fails when the file system cannot link the two.
  Status link_from(const std::filesystem::path& source);

  // Flushes what was written (a linked file's bytes are those of its source, already on the
  // disk) and moves the file into place.
  Status commit();
  // The same for a written file, whose bytes are read back for their SHA-256 on a second thread
  // while they are flushed and moved into place and while `meanwhile` runs here (another file's
  // write, say): the digest costs little time after the flush. A file whose stamps do not show
  // it unchanged across that read is read again in place; one that changes then fails.
  Result<WrittenFile> commit_hashed(const std::function<Status()>& meanwhile);

 private:
  // The file in place, opened again under its name, and its stamp there; `unchanged` when it is
  // the file being read back, which had the same stamp (but for its change time) when the read
  // began.
  struct Placed {
    platform::File file;
    FileStamp stamp;
    bool unchanged = false;
  };

  // Runs `meanwhile`, flushes the file and moves it into place while `reader` reads it back (it
  // had `read_stamp` when the read began).
  Result<Placed> flush_and_place(const std::function<Status()>& meanwhile,
                                 const platform::File& reader, const FileStamp& read_stamp);
  Status close_and_move();
  std::unexpected<Error> reading_failure(Error error) const;

  static constexpr std::uint64_t WRITEBACK_BYTES = 32ULL << 20;

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  platform::File file_;
  std::uint64_t written_ = 0;
  std::uint64_t started_ = 0;  // bytes handed to the disk's writeback so far
  bool linked_ = false;
  bool committed_ = false;
};

}  // namespace brimhold::engine
