#include <fmt/format.h>

#include "platform/attributes.hpp"
#include "platform/path_text.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {

Status refuse_links_in_path(const std::filesystem::path& path) {
  std::filesystem::path prefix;
  for (const std::filesystem::path& component : path) {
    // A trailing separator shows up as an empty last component; looking at "folder/" would
    // follow a link at "folder".
    if (component.empty()) {
      continue;
    }
    prefix /= component;
    // A drive letter alone ("C:") names that drive's current folder, not a step on the way;
    // the drive's root follows.
    if (prefix.has_root_name() && !prefix.has_root_directory() && !prefix.has_relative_path()) {
      continue;
    }
    auto attributes = platform::attributes_without_following(prefix);
    if (!attributes) {
      return fail(std::move(attributes.error())
                      .context(fmt::format("Inspect {}", platform::path_text(prefix))));
    }
    if (attributes->has_value() && (*attributes)->kind == platform::FileKind::Link) {
      return fail(
          fmt::format("Symbolic links and reparse points are not allowed in managed paths: {}",
                      platform::path_text(prefix)));
    }
  }
  return {};
}

}  // namespace brimhold
