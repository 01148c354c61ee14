#include "storage/installation_layout.hpp"

#include <fmt/format.h>

#include "platform/attributes.hpp"
#include "platform/directories.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "platform/path_text.hpp"
#include "platform/private_file.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {
namespace {

// What is at `path` itself, links not followed; empty when nothing is there.
Result<std::optional<platform::FileAttributes>> look_at(const std::filesystem::path& path) {
  return with_context(platform::attributes_without_following(path),
                      fmt::format("Inspect {}", platform::path_text(path)));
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

// The marker's leftover of an interrupted run: our own regular file, under our own name.
Result<bool> is_unfinished_marker(const std::filesystem::path& root, std::string_view name) {
  if (name != INSTALL_MARKER_WRITING_NAME) {
    return false;
  }
  auto found = look_at(root / name);
  if (!found) {
    return fail(std::move(found.error()));
  }
  return found->has_value() && (*found)->kind == platform::FileKind::Regular;
}

Status require_empty(const std::filesystem::path& root) {
  return platform::for_each_entry_name(root, [&](const std::string& entry) -> Status {
    auto ours = is_unfinished_marker(root, entry);
    if (!ours) {
      return fail(std::move(ours.error()));
    }
    if (!*ours) {
      return fail("Select an empty folder for Brimhold. Existing files will not be replaced");
    }
    return {};
  });
}

// Writes the whole marker under its temporary name (reusing a leftover of an interrupted run),
// flushes it, then gives it the marker's name, which must be free: of two launchers racing on
// one empty folder, only one places the marker.
Status write_marker(const std::filesystem::path& root) {
  const std::filesystem::path unfinished = root / INSTALL_MARKER_WRITING_NAME;
  auto file = platform::create_for_writing(unfinished);
  if (!file) {
    return fail(std::move(file.error())
                    .context(fmt::format("Write the installation marker {}",
                                         platform::path_text(root / INSTALL_MARKER_NAME))));
  }
  Status written = file->write_all(INSTALL_MARKER_TEXT);
  if (written) {
    written = file->sync();
  }
  if (written) {
    written = file->close();
  }
  if (written) {
    written = platform::move_to_free_name(unfinished, root / INSTALL_MARKER_NAME);
  }
  if (!written) {
    // The file is ours; without it the folder is as it was.
    (void)file->close();
    (void)platform::remove_file(unfinished);
    return fail(std::move(written.error())
                    .context(fmt::format("Write the installation marker {}",
                                         platform::path_text(root / INSTALL_MARKER_NAME))));
  }
  return written;
}

// A marker placed by a run that ended before it removed the temporary name (where the move is
// a second name followed by the removal of the first) leaves that name behind; it goes.
void remove_unfinished_marker(const std::filesystem::path& root) {
  auto ours = is_unfinished_marker(root, INSTALL_MARKER_WRITING_NAME);
  if (ours && *ours) {
    (void)platform::remove_file(root / INSTALL_MARKER_WRITING_NAME);
  }
}

// The folders above first, then the installation folder for this user's own use, each flushed
// into its parent.
Status make_installation_folder(const std::filesystem::path& root) {
  const std::filesystem::path above = root.parent_path();
  if (auto made = platform::make_directories_durably(above); !made) {
    return made;
  }
  if (auto made = platform::make_owned_folder(root); !made) {
    return made;
  }
  return platform::sync_directory(above);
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
    // the whole installation. Other accounts of the computer may not change the game.
    if (auto made = make_installation_folder(root); !made) {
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
    if (auto checked = check_marker(marker); !checked) {
      return checked;
    }
    if (create) {
      remove_unfinished_marker(root);
    }
    return {};
  }

  if (auto empty = require_empty(root); !empty) {
    return empty;
  }
  if (!create) {
    return {};
  }
  return write_marker(root);
}

}  // namespace brimhold
