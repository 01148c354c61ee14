/*
 * Makes, links and reopens the output files of package entries, reaching each through parents_ and
 * its leaf name. create and link clear away what holds the name and put a new file or link there;
 * open_existing, open_linked and keep_finished look at what is already there and report nothing or
 * false where it is of no use. Files from create and open_existing may be written, while
 * open_linked opens for reading, since the bytes may be the old tree's own.
 */
#include "engine/apply/output_files.hpp"

#include "engine/apply/old_files.hpp"
#include "engine/files/file_io.hpp"
#include "platform/file_status.hpp"

namespace brimhold::engine {
namespace {

// Whether `name` in `folder` is the regular file `expected` describes.
bool names_file(const platform::Folder& folder, std::string_view name,
                const platform::FileStatus& expected) {
  auto file = folder.open_file(name, platform::FileAccess::Read);
  if (!file) {
    return false;
  }
  auto status = platform::file_status(*file);
  return status && status->kind == platform::FileKind::Regular &&
         status->identity == expected.identity;
}

}  // namespace

Result<platform::File> OutputFiles::create(const PackageEntry& entry) {
  auto parent = parents_.parent_of(entry.path, true);
  if (!parent) {
    return fail(parent.error());
  }
  const platform::Folder& folder = **parent;
  const std::string_view name = leaf_name(entry.path);
  auto created = folder.create_file(name);
  // An empty result means that the name is taken, which is not the same as a failed call. The
  // removal is tried once: a name taken again after it is an error, not a loop.
  if (created && !*created) {
    // What an earlier run left (or anything else in the way) is replaced, never written
    // through.
    if (auto removed = folder.remove_file(name); !removed) {
      return fail(std::move(removed.error()).context("Replace the file in the output folder"));
    }
    created = folder.create_file(name);
  }
  if (!created) {
    return fail(std::move(created.error()).context("Create the file in the output folder"));
  }
  if (!*created) {
    return fail(Error("The name is taken").context("Create the file in the output folder"));
  }
  return std::move(**created);
}

Result<bool> OutputFiles::link(const PackageEntry& entry, const platform::Folder& old_folder,
                               std::string_view old_name, const platform::FileStatus& source) {
  auto parent = parents_.parent_of(entry.path, true);
  if (!parent) {
    return fail(parent.error());
  }
  const platform::Folder& folder = **parent;
  const std::string_view name = leaf_name(entry.path);
  // After a refused clone this clears the empty file that create left, since a hard link needs a
  // free name.
  if (auto removed = folder.remove_file(name); !removed) {
    return fail(std::move(removed.error()).context("Replace the file in the output folder"));
  }
  auto linked = old_folder.link_file(old_name, folder, name);
  if (!linked) {
    return fail(std::move(linked.error()).context("Link the old file into the output folder"));
  }
  if (!*linked) {
    return false;
  }
  // The old name may have been given to another file since it was checked: the link must be
  // that very file.
  if (!names_file(folder, name, source)) {
    // This drops the new name alone; the file linked by mistake stays under its other name.
    if (auto removed = folder.remove_file(name); !removed) {
      return fail(std::move(removed.error()).context("Replace the file in the output folder"));
    }
    return fail(not_the_source(entry));
  }
  return true;
}

Result<std::optional<platform::File>> OutputFiles::open_existing(const PackageEntry& entry,
                                                                 std::uint64_t least_bytes) {
  auto parent = parents_.parent_of(entry.path, false);
  // A parent folder that is missing or cannot be opened counts as nothing to reuse, not as a
  // failure.
  if (!parent) {
    return std::optional<platform::File>();
  }
  auto file = (*parent)->open_file(leaf_name(entry.path), platform::FileAccess::ReadWrite);
  if (!file) {
    return std::optional<platform::File>();
  }
  auto status = platform::file_status(*file);
  if (!status) {
    return fail(status.error());
  }
  // With least_bytes 400 and an entry of 1000 bytes, sizes 400 to 1000 pass, while 399 and 1001 do
  // not. A link count of 2 is turned down because a write would change the file under its other
  // name too.
  if (status->kind != platform::FileKind::Regular || status->links != 1 ||
      status->size < least_bytes || status->size > entry.size) {
    return std::optional<platform::File>();
  }
  return std::optional<platform::File>(std::move(*file));
}

Result<std::optional<platform::File>> OutputFiles::open_linked(const PackageEntry& entry) {
  auto parent = parents_.parent_of(entry.path, false);
  if (!parent) {
    return std::optional<platform::File>();
  }
  auto file = (*parent)->open_file(leaf_name(entry.path), platform::FileAccess::Read);
  if (!file) {
    return std::optional<platform::File>();
  }
  return std::optional<platform::File>(std::move(*file));
}

Result<bool> OutputFiles::keep_finished(const PackageEntry& entry) {
  // With entry.size as the least, that one size is left, since open_existing caps it there too: a
  // partial file is turned away before any hashing.
  auto existing = open_existing(entry, entry.size);
  if (!existing) {
    return fail(existing.error());
  }
  if (!existing->has_value()) {
    return false;
  }
  auto digest = sha256_range(**existing, 0, entry.size);
  if (!digest || *digest != entry.sha256) {
    return false;
  }
  // The digest covers the bytes and not the permissions, so a file with the right content may
  // still have the wrong mode.
  if (auto moded = set_mode(**existing, entry); !moded) {
    return fail(moded.error());
  }
  return true;
}

Status OutputFiles::set_mode(const platform::File& file, const PackageEntry& entry) {
  if (auto set = platform::set_executable(file, entry.executable); !set) {
    return fail(std::move(set.error()).context("Set file mode"));
  }
  return {};
}

}  // namespace brimhold::engine
