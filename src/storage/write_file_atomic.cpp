/*
 * Derives a temporary path beside the target, checks both paths for links, then hands them to
 * replace_through.
 */
#include <fmt/format.h>

#include <string>

#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "storage/file_contents.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {

Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  if (auto refused = refuse_links_in_path(target); !refused) {
    return refused;
  }
  // A bare relative name such as "save.json" stops here.
  if (!target.has_parent_path()) {
    return fail("File has no parent");
  }
  const std::filesystem::path name = target.filename();
  // A path ending in a separator, such as "saves/", has an empty filename.
  if (name.empty() || name == "." || name == "..") {
    return fail("File has no name");
  }
  // "save.json" becomes ".save.json.writing", the same name on every write to that target.
  std::string temporary_name = ".";
  temporary_name += platform::path_text(name);
  temporary_name += ".writing";
  const std::filesystem::path temporary = target.parent_path() / temporary_name;
  // The first check did not cover this last path component.
  if (auto refused = refuse_links_in_path(temporary); !refused) {
    return refused;
  }

  // A temporary file left by an interrupted write is simply reused.
  return replace_through(temporary, target, bytes, Durability::Flushed);
}

}  // namespace brimhold
