#include "engine/pack/pending_file.hpp"

#include <fmt/format.h>

#include <thread>

#include "engine/files/file_io.hpp"
#include "platform/file_status.hpp"
#include "platform/hard_link.hpp"
#include "platform/path_text.hpp"

namespace brimhold::engine {

PendingFile::PendingFile(std::filesystem::path target)
    : target_(std::move(target)), temporary_(std::filesystem::path(target_) += ".writing") {}

PendingFile::~PendingFile() {
  if (!committed_) {
    file_ = platform::File();
    (void)platform::remove_file(temporary_);
  }
}

Status PendingFile::open() {
  linked_ = false;
  // Always a new file: a leftover of the same name may be another name of a published file.
  file_ = platform::File();
  (void)platform::remove_file(temporary_);
  auto created = platform::create_new(temporary_);
  if (!created) {
    return fail(std::move(created.error())
                    .context(fmt::format("Create {}", platform::path_text(temporary_))));
  }
  file_ = std::move(*created);
  return {};
}

Status PendingFile::append(std::span<const std::uint8_t> bytes) {
  if (auto put = file_.write_all(bytes); !put) {
    return put;
  }
  written_ += bytes.size();
  if (written_ - started_ >= WRITEBACK_BYTES) {
    file_.start_writeback(started_, written_ - started_);
    started_ = written_;
  }
  return {};
}

Status PendingFile::link_from(const std::filesystem::path& source) {
  if (auto linked = platform::make_hard_link(source, temporary_); !linked) {
    return fail(
        std::move(linked.error()).context(fmt::format("Link {}", platform::path_text(temporary_))));
  }
  // The new name may be of anything that took the source's place meanwhile: never wait on
  // it, and take nothing but a regular file.
  auto opened = platform::open_for_reading(temporary_);
  if (!opened) {
    return fail(
        std::move(opened.error()).context(fmt::format("Open {}", platform::path_text(temporary_))));
  }
  file_ = std::move(*opened);
  auto status = platform::file_status(file_);
  if (!status) {
    return fail(status.error());
  }
  if (status->kind != platform::FileKind::Regular) {
    return fail(fmt::format("Not a regular file: {}", platform::path_text(temporary_)));
  }
  linked_ = true;
  return {};
}

Status PendingFile::commit() {
  // A linked file is not flushed: its bytes are its source's, already on the disk, and its
  // handle, opened for reading, may not flush on every system (Windows).
  if (auto synced = linked_ ? Status{} : file_.sync(); !synced) {
    return fail(std::move(synced.error())
                    .context(fmt::format("Write {}", platform::path_text(temporary_))));
  }
  return close_and_move();
}

Result<WrittenFile> PendingFile::commit_hashed(const std::function<Status()>& meanwhile) {
  if (linked_) {
    return fail("A linked file is not read back as it is flushed");
  }
  auto reader = platform::open_for_reading(temporary_);
  if (!reader) {
    return reading_failure(std::move(reader.error()));
  }
  auto before = platform::file_status(*reader);
  if (!before) {
    return reading_failure(std::move(before.error()));
  }
  Result<Digest> digest = fail("Not read");
  Result<Placed> placed = fail("Not placed");
  {
    std::jthread hashing([&] { digest = sha256_range_reading_ahead(*reader, 0, written_); });
    placed = flush_and_place(meanwhile, *reader, stamp_of(*before));
  }
  if (!placed) {
    return fail(std::move(placed.error()));
  }
  if (placed->stamp.size != written_) {
    return fail(fmt::format("{} changed while it was written", platform::path_text(target_)));
  }
  auto after = platform::file_status(placed->file);
  if (!digest || !placed->unchanged || !after || stamp_of(*after) != placed->stamp) {
    // The stamps do not show the file unchanged while it was read back (a system may set a
    // file's times as its writer flushes or closes it): it is read again in place.
    digest = sha256_range_reading_ahead(placed->file, 0, written_);
    if (!digest) {
      return reading_failure(std::move(digest.error()));
    }
    after = platform::file_status(placed->file);
    if (!after || stamp_of(*after) != placed->stamp) {
      return fail(fmt::format("{} changed while it was read", platform::path_text(target_)));
    }
  }
  return WrittenFile{written_, *digest, placed->stamp};
}

Result<PendingFile::Placed> PendingFile::flush_and_place(const std::function<Status()>& meanwhile,
                                                         const platform::File& reader,
                                                         const FileStamp& read_stamp) {
  if (auto ran = meanwhile(); !ran) {
    return fail(std::move(ran.error()));
  }
  if (auto synced = file_.sync(); !synced) {
    return fail(std::move(synced.error())
                    .context(fmt::format("Write {}", platform::path_text(temporary_))));
  }
  auto flushed = platform::file_status(reader);
  if (auto moved = close_and_move(); !moved) {
    return fail(std::move(moved.error()));
  }
  // The move gives the file a new change time. Its stamp is taken from the name in place (a
  // handle opened before the move may not tell the volume on every system).
  auto placed = platform::open_for_reading(target_);
  if (!placed) {
    return reading_failure(std::move(placed.error()));
  }
  auto status = platform::file_status(*placed);
  if (!status) {
    return reading_failure(std::move(status.error()));
  }
  const FileStamp stamp = stamp_of(*status);
  // Whether the name in place is the file being read, unwritten since the read began.
  const bool unchanged = flushed && stamp_of(*flushed) == read_stamp &&
                         stamp.inode == read_stamp.inode && stamp.size == read_stamp.size &&
                         stamp.modified_ns == read_stamp.modified_ns;
  return Placed{std::move(*placed), stamp, unchanged};
}

std::unexpected<Error> PendingFile::reading_failure(Error error) const {
  return fail(std::move(error).context(fmt::format("Read {}", platform::path_text(temporary_))));
}

Status PendingFile::close_and_move() {
  if (auto closed = file_.close(); !closed) {
    return fail(std::move(closed.error())
                    .context(fmt::format("Write {}", platform::path_text(temporary_))));
  }
  if (auto moved = platform::move_replacing(temporary_, target_); !moved) {
    return fail(std::move(moved.error())
                    .context(fmt::format("Move {} into place", platform::path_text(target_))));
  }
  committed_ = true;
  // When the target was already another name of the same file, a POSIX rename leaves both names
  // as they were.
  if (linked_) {
    (void)platform::remove_file(temporary_);
  }
  return {};
}

}  // namespace brimhold::engine
