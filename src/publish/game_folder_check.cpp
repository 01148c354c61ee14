/*
 * Decides from names, kinds and sizes whether a folder could be published; no file's bytes are
 * read here. The folder itself is inspected first, then list_below gathers a flat list of entries,
 * which is sorted by path so that the first refusal does not depend on the order in which the file
 * system lists names. Entries are then checked one by one while their sizes are added up, and
 * after that compared with one another for clashing names. The count limit is tested before this
 * work, and the total size last, once the sum is complete.
 */
#include "publish/game_folder_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/format/tree_rules.hpp"
#include "platform/attributes.hpp"
#include "platform/directories.hpp"
#include "release/game_file_path.hpp"
#include "release/release_limits.hpp"

namespace brimhold::publish {
namespace {

// The longest game file path; a folder whose path is longer holds nothing publishable.
constexpr std::size_t MAX_GAME_PATH_BYTES = 220;

struct Entry {
  std::string path;  // relative, "/"-separated
  platform::FileKind kind = platform::FileKind::Other;
  std::uint64_t size = 0;
};

// A path as it may be shown on one line: bytes outside printable ASCII become \xNN.
std::string shown(std::string_view path) {
  std::string text;
  for (char c : path) {
    // Without the cast a char above 0x7f could be negative and would be formatted with a minus
    // sign. With it the two UTF-8 bytes of an e with an acute accent come out as \xc3\xa9.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e) {
      text += fmt::format("\\x{:02x}", byte);
    } else {
      text += c;
    }
  }
  return text;
}

// The path goes through shown, so a line feed in a file name cannot split the message over two
// lines.
Error refused(std::string_view path, std::string_view reason) {
  return Error(fmt::format("Game file cannot be published: {}: {}", shown(path), reason));
}

// Lists everything below `folder` that is not a folder, links and other entries included,
// without following any link. Stops once more entries were found than a release may hold.
Status list_below(const std::filesystem::path& folder, const std::string& prefix,
                  std::vector<Entry>& entries) {
  auto reader = platform::DirectoryReader::open(folder);
  if (!reader) {
    return fail(std::move(reader.error())
                    .context(fmt::format("List {}", prefix.empty() ? "." : shown(prefix))));
  }
  // The list is shared by the whole recursion, so the limit counts the tree and not one folder.
  // The <= lets in one entry more than a release may hold, which is how check_game_folder tells a
  // full release from one that is over the limit.
  while (entries.size() <= MAX_RELEASE_FILES) {
    auto name = reader->next();
    if (!name) {
      return fail(std::move(name.error()).context(fmt::format("List {}", shown(prefix))));
    }
    // A successful read without a name marks the end of this folder.
    if (!*name) {
      return {};
    }
    std::string relative = prefix.empty() ? **name : prefix + "/" + **name;
    const auto path = folder / **name;
    auto attributes = platform::attributes_without_following(path);
    if (!attributes) {
      return fail(
          std::move(attributes.error()).context(fmt::format("Inspect {}", shown(relative))));
    }
    if (!*attributes) {
      continue;  // gone since it was listed
    }
    // A folder deeper than any game path is reported as the entry it is, not entered.
    if ((*attributes)->kind == platform::FileKind::Directory &&
        relative.size() <= MAX_GAME_PATH_BYTES) {
      // The depth is bounded by the path length: each level adds at least a slash and one byte, so
      // 220 bytes allow at most 110 nested folders.
      if (auto listed = list_below(path, relative, entries); !listed) {
        return listed;
      }
      continue;
    }
    // Links and special files are kept here, not skipped, so that check_entry can refuse them by
    // name.
    entries.push_back({std::move(relative), (*attributes)->kind, (*attributes)->size});
  }
  return {};
}

// Checks one entry without regard to the others. A folder gets here only when its path was too
// long for list_below to enter, and it is refused as not being a regular file.
Status check_entry(const Entry& entry) {
  switch (entry.kind) {
    case platform::FileKind::Regular:
      break;
    case platform::FileKind::Link:
      return fail(refused(entry.path, "Symbolic links are not allowed"));
    case platform::FileKind::Directory:
    case platform::FileKind::Other:
      return fail(refused(entry.path, "Not a regular file"));
  }
  if (auto valid = validate_game_file_path(entry.path); !valid) {
    return fail(refused(entry.path, valid.error().text()));
  }
  if (entry.size > MAX_FILE_BYTES) {
    return fail(refused(entry.path,
                        fmt::format("Game file is too large (at most {} bytes)", MAX_FILE_BYTES)));
  }
  return {};
}

// Two files, or a file and a folder, whose names differ only in letter case would be one name
// on Windows.
Status check_collisions(const std::vector<Entry>& entries) {
  // The values are views of the paths inside entries, so the list must not be changed or reordered
  // while this map is in use.
  std::unordered_map<std::string, std::string_view> by_key;
  by_key.reserve(entries.size());
  for (const auto& entry : entries) {
    // When the key is taken, emplace keeps the earlier path, so the message can name both files,
    // such as Data/A.txt and data/a.txt.
    auto [found, added] = by_key.emplace(engine::path_key(entry.path), entry.path);
    if (!added) {
      return fail(fmt::format(
          "Game files {} and {} would be the same file on Windows (their names differ only in "
          "letter case)",
          found->second, entry.path));
    }
  }
  // This needs the finished map: a file "data" sorts after "Data/a.txt", so a single pass would
  // look for the folder's name before the file had been added.
  for (const auto& entry : entries) {
    const std::string key = engine::path_key(entry.path);
    // Goes through the folders of a path from the innermost outwards: for a/b/c.txt it looks up
    // a/b and then a. Testing slash > 0 first keeps slash - 1 from wrapping round, which would
    // start the search again from the end.
    for (auto slash = key.rfind('/'); slash != std::string::npos && slash > 0;
         slash = key.rfind('/', slash - 1)) {
      if (auto found = by_key.find(key.substr(0, slash)); found != by_key.end()) {
        return fail(fmt::format(
            "Game file {} would have the same name as the folder holding {} on Windows (their "
            "names differ only in letter case)",
            found->second, entry.path));
      }
    }
  }
  return {};
}

}  // namespace

Result<GameFolderSummary> check_game_folder(const std::filesystem::path& folder) {
  auto top = platform::attributes_without_following(folder);
  if (!top) {
    return fail(std::move(top.error()).context(fmt::format("Inspect {}", folder.string())));
  }
  if (!*top) {
    return fail(fmt::format("Game folder {} does not exist", folder.string()));
  }
  if ((*top)->kind == platform::FileKind::Link) {
    return fail(
        fmt::format("Game folder {} is a symbolic link; give the folder itself", folder.string()));
  }
  if ((*top)->kind != platform::FileKind::Directory) {
    return fail(fmt::format("Game folder {} is not a folder", folder.string()));
  }
  std::vector<Entry> entries;
  if (auto listed = list_below(folder, "", entries); !listed) {
    return fail(
        std::move(listed.error()).context(fmt::format("Read game folder {}", folder.string())));
  }
  // list_below reports success when it stops at the limit, so this test has to come before the
  // cut-off list is taken for the whole folder.
  if (entries.size() > MAX_RELEASE_FILES) {
    return fail(fmt::format("Game folder {} holds more than {} files, the most a release may hold",
                            folder.string(), MAX_RELEASE_FILES));
  }
  std::ranges::sort(entries, {}, &Entry::path);
  GameFolderSummary summary;
  for (const auto& entry : entries) {
    if (auto checked = check_entry(entry); !checked) {
      return fail(std::move(checked.error()));
    }
    // The sum stays below 2^53 and cannot wrap, but only because check_entry has bounded this size
    // first.
    summary.total_bytes += entry.size;  // at most 100,000 sizes of at most 2^36 each
    // The whole relative path is compared, so an executable of that name in a subfolder does not
    // count. A missing one is only reported in the summary, not refused.
    summary.has_game_executable =
        summary.has_game_executable || engine::path_key(entry.path) == GAME_EXECUTABLE_NAME;
  }
  if (auto checked = check_collisions(entries); !checked) {
    return fail(std::move(checked.error()));
  }
  if (summary.total_bytes > MAX_INSTALLED_BYTES) {
    return fail(fmt::format("Game folder {} holds more than {} bytes, the most a release may hold",
                            folder.string(), MAX_INSTALLED_BYTES));
  }
  summary.file_count = entries.size();
  return summary;
}

}  // namespace brimhold::publish
