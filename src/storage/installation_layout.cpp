#include "storage/installation_layout.hpp"

#include <fmt/format.h>

#include "platform/attributes.hpp"
#include "platform/directories.hpp"
#include "platform/file.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {
namespace {

// What is at `path` itself, links not followed; empty when nothing is there.
Result<std::optional<platform::FileAttributes>> look_at(const std::filesystem::path& path) {
  return with_context(platform::attributes_without_following(path),
                      fmt::format("Inspect {}", path.string()));
}

Status check_marker(const std::filesystem::path& marker) {
  auto content = read_file_bounded(marker, MAX_INSTALL_MARKER_BYTES);
  if (!content) {
    return fail(std::move(content.error()));
  }
  if (*content != INSTALL_MARKER_TEXT) {
    return fail("This folder is not a recognized Brimhold installation");
  }
  return {};
}

Status require_empty(const std::filesystem::path& root) {
  auto reader = platform::DirectoryReader::open(root);
  if (!reader) {
    return fail(std::move(reader.error()));
  }
  auto entry = reader->next();
  if (!entry) {
    return fail(std::move(entry.error()));
  }
  if (entry->has_value()) {
    return fail("Select an empty folder for Brimhold. Existing files will not be replaced");
  }
  return {};
}

Status write_marker(const std::filesystem::path& marker) {
  // Create-new: of two launchers racing on one empty folder, only one writes the marker.
  auto file = platform::create_new(marker);
  if (!file) {
    return fail(std::move(file.error()));
  }
  Status written = file->write_all(INSTALL_MARKER_TEXT);
  if (written) {
    written = file->sync();
  }
  if (written) {
    written = file->close();
  }
  if (!written) {
    // A partial marker would make the folder unrecognisable for good; the file is ours, so it
    // goes and the folder is empty again.
    (void)file->close();
    (void)platform::remove_file(marker);
    return written;
  }
  return {};
}

}  // namespace

Status open_installation(const std::filesystem::path& root, bool create) {
  if (auto refused = refuse_links_in_path(root); !refused) {
    return refused;
  }

  auto found = look_at(root);
  if (!found) {
    return fail(std::move(found.error()));
  }
  if (!found->has_value()) {
    if (!create) {
      return fail("The installation folder does not exist");
    }
    // Flushed with the folders above it, or a power cut after a complete install could lose
    // the whole installation.
    if (auto made = platform::make_directories_durably(root); !made) {
      return fail(std::move(made.error()).context("Create installation directory"));
    }
    found = look_at(root);
    if (!found) {
      return fail(std::move(found.error()));
    }
  }
  if (!found->has_value() || (*found)->kind != platform::FileKind::Directory) {
    return fail("Installation path must be a folder");
  }

  const std::filesystem::path marker = root / INSTALL_MARKER_NAME;
  auto marker_found = look_at(marker);
  if (!marker_found) {
    return fail(std::move(marker_found.error()));
  }
  if (marker_found->has_value()) {
    return check_marker(marker);
  }

  if (auto empty = require_empty(root); !empty) {
    return empty;
  }
  if (!create) {
    return {};
  }
  return write_marker(marker);
}

}  // namespace brimhold
