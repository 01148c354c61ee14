#include "publish/remembered_package.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "engine/files/file_io.hpp"
#include "engine/format/package_reader.hpp"
#include "platform/file.hpp"
#include "platform/file_status.hpp"
#include "platform/folder.hpp"
#include "platform/hard_link.hpp"
#include "publish/digest_memo_file.hpp"

namespace brimhold::publish {
namespace {

// Whether `package` is a full package of `tree` as the options would write it.
bool holds_tree(const engine::OpenPackage& package, const engine::GameTree& tree,
                const engine::PackageOptions& options) {
  if (package.header.format_version != options.format_version) {
    return false;
  }
  return std::ranges::equal(package.index.entries, tree.files,
                            [&](const engine::PackageEntry& entry, const engine::TreeFile& file) {
                              return entry.method == engine::EntryMethod::Compressed &&
                                     entry.compression_level == options.compression_level &&
                                     entry.path == file.path && entry.size == file.size &&
                                     entry.sha256 == file.sha256 &&
                                     entry.executable == file.executable;
                            });
}

// Whether `linked` is the file `checked` was taken of, changed by nothing but being given a new
// name (which sets its change time).
bool is_linked_file(const engine::FileStamp& linked, const engine::FileStamp& checked) {
  return linked.device == checked.device && linked.inode == checked.inode &&
         linked.size == checked.size && linked.modified_ns == checked.modified_ns;
}

// The stamp of an open regular file; nothing for anything else.
std::optional<engine::FileStamp> regular_file_stamp(const platform::File& file) {
  auto status = platform::file_status(file);
  if (!status || status->kind != platform::FileKind::Regular) {
    return std::nullopt;
  }
  return engine::stamp_of(*status);
}

}  // namespace

Result<std::optional<engine::FileStamp>> link_remembered_package(
    const EarlierPackage& earlier, const PackageMemo& memo, const engine::GameTree& tree,
    const engine::PackageOptions& options, const std::filesystem::path& out) {
  // A package of format 4 reads against the signature file of the tree it holds: one of
  // another tree is not read at all.
  const engine::SignatureFile signature = engine::tree_signature(tree);
  auto package = engine::open_package(earlier.file, &signature);
  if (!package) {
    return std::nullopt;
  }
  const auto checked = regular_file_stamp(package->file);
  const auto remembered =
      checked ? memo.digest_of(earlier.server_path, *checked) : std::optional<Digest>();
  if (!remembered || *remembered != earlier.recorded_sha256 ||
      !holds_tree(*package, tree, options)) {
    return std::nullopt;
  }
  if (!platform::make_hard_link(earlier.file, out)) {
    return std::nullopt;  // another file system, for one: the package is written instead
  }
  // The name may have been given to another file meanwhile: the new name must be the file just
  // checked, and a regular file (never waited on).
  auto folder = platform::Folder::open(out.parent_path().empty() ? "." : out.parent_path());
  auto linked = folder ? folder->open_file(out.filename().string(), platform::FileAccess::Read)
                       : Result<platform::File>(fail(std::move(folder.error())));
  const auto stamp = linked ? regular_file_stamp(*linked) : std::nullopt;
  if (!stamp || !is_linked_file(*stamp, *checked)) {
    (void)platform::remove_file(out);
    return std::nullopt;
  }
  // The new name survives a crash before the release is published.
  if (auto synced = linked->sync(); !synced) {
    Error error = std::move(synced.error()).context(fmt::format("Write {}", out.string()));
    (void)platform::remove_file(out);
    return fail(std::move(error));
  }
  return stamp;
}

}  // namespace brimhold::publish
