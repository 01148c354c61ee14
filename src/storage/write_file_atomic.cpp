/*
 * Replaces a file by writing the new bytes to a temporary neighbour and moving that over the
 * target. The order of write, sync, close and move matters: a failure before the move leaves the
 * target as it was.
 */
#include <fmt/format.h>

#include <string>

#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {

Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  if (auto refused = refuse_links_in_path(target); !refused) {
    return refused;
  }
  // A bare name such as "state.json" fails here; it needs a folder in front.
  if (!target.has_parent_path()) {
    return fail("File has no parent");
  }
  const std::filesystem::path name = target.filename();
  // The name is empty when the target ends in a separator.
  if (name.empty() || name == "." || name == "..") {
    return fail("File has no name");
  }
  std::string temporary_name = ".";
  temporary_name += platform::path_text(name);
  temporary_name += ".writing";
  // Placed in the target's own folder so that the move need not cross file systems.
  const std::filesystem::path temporary = target.parent_path() / temporary_name;
  if (auto refused = refuse_links_in_path(temporary); !refused) {
    return refused;
  }

  // A temporary file left by an interrupted write is simply reused.
  auto file = platform::create_for_writing(temporary);
  if (!file) {
    return fail(std::move(file.error()));
  }
  if (auto written = file->write_all(bytes); !written) {
    return written;
  }
  if (auto synced = file->sync(); !synced) {
    return synced;
  }
  if (auto closed = file->close(); !closed) {
    return closed;
  }
  if (auto moved = platform::move_replacing(temporary, target); !moved) {
    return fail(
        fmt::format("Could not commit {}: {}", platform::path_text(target), moved.error().text()));
  }
  return {};
}

}  // namespace brimhold
