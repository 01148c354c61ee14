#include "engine/pack/pending_file.hpp"

#include <fmt/format.h>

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
