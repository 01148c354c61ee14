/*
 * Turns the list of finished entries into disk flushes. start() asks the output folder whether one
 * volume flush is durable, and that answer steers both flush calls. Each begins with a volume
 * flush; where that is not enough, flush_finished() syncs the listed files and their folders, and
 * flush_all() adds every folder of the index. Errors stop a flush at once and reach the caller
 * with context.
 */
#include "engine/apply/output_flusher.hpp"

#include "engine/files/safe_tree.hpp"

namespace brimhold::engine {
namespace {

Error flush_error(Error error) {
  return std::move(error).context("Flush output folder");
}

}  // namespace

Status OutputFlusher::start() {
  auto durable = output_.volume_flush_is_durable();
  if (!durable) {
    return fail(std::move(durable.error()).context("Check output folder"));
  }
  flush_each_file_ = !*durable;
  return {};
}

Status OutputFlusher::flush_finished() {
  std::vector<std::uint32_t> flushing;
  {
    const std::lock_guard lock(mutex_);
    // Taking the whole list under the lock keeps finished() from waiting on the disk, and an entry
    // reported during this flush stays listed for the next one.
    flushing.swap(unflushed_);
  }
  if (flushing.empty()) {
    return {};
  }
  if (auto flushed = output_.flush_volume(); !flushed) {
    return fail(flush_error(std::move(flushed.error())));
  }
  if (!flush_each_file_) {
    return {};
  }
  // The views point into the index's own paths. Files that share folders add them once: "a/x" and
  // "a/y" together give "a" and "".
  std::set<std::string_view> folders;
  for (const std::uint32_t i : flushing) {
    const std::string_view path = index_.entries[i].path;
    auto file = open_file_beneath(output_, path, platform::FileAccess::ReadAndFlush);
    if (!file) {
      return fail(flush_error(std::move(file.error())));
    }
    if (auto synced = file->sync(); !synced) {
      return fail(flush_error(std::move(synced.error())));
    }
    add_folders_of(path, folders);
  }
  return flush_folders(folders);
}

Status OutputFlusher::flush_all() {
  // What was removed from the output folder goes for good too: every folder of the tree is
  // flushed (a removed entry's nearest remaining folder is one of them).
  if (auto flushed = output_.flush_volume(); !flushed) {
    return fail(flush_error(std::move(flushed.error())));
  }
  if (!flush_each_file_) {
    const std::lock_guard lock(mutex_);
    unflushed_.clear();
    return {};
  }
  if (auto flushed = flush_finished(); !flushed) {
    return flushed;
  }
  // Needed even after flush_finished(), which returns before any folder when no entry is waiting.
  std::set<std::string_view> folders;
  for (const auto& entry : index_.entries) {
    add_folders_of(entry.path, folders);
  }
  folders.insert(std::string_view());
  return flush_folders(folders);
}

void OutputFlusher::add_folders_of(std::string_view path, std::set<std::string_view>& folders) {
  // "a/b/c" gives "a/b", then "a", then the root below. Stopping at slash 0 keeps `slash - 1` from
  // wrapping around.
  for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    if (!folders.insert(path.substr(0, slash)).second) {
      return;  // and the folders above it are in already
    }
  }
  folders.insert(std::string_view());
}

Status OutputFlusher::flush_folders(const std::set<std::string_view>& folders) const {
  for (const std::string_view folder : folders) {
    auto opened = open_directory_beneath(output_, folder);
    if (!opened) {
      return fail(flush_error(std::move(opened.error())));
    }
    if (auto flushed = opened->flush(); !flushed) {
      return fail(flush_error(std::move(flushed.error())));
    }
  }
  return {};
}

}  // namespace brimhold::engine
