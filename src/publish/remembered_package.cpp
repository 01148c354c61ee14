#include "publish/remembered_package.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "engine/files/file_io.hpp"
#include "engine/format/package_reader.hpp"
#include "engine/pack/frames_signature.hpp"
#include "platform/file.hpp"
#include "platform/file_status.hpp"
#include "platform/folder.hpp"
#include "platform/hard_link.hpp"
#include "publish/digest_memo_file.hpp"
#include "support/sha256.hpp"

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

// The signature file the earlier package is read with, when it is the one the new release would
// publish: the tree's own, or (a package that lists its frames there) the earlier release's
// file, when it lists this very tree with its frames.
std::optional<engine::SignatureFile> signature_for(const engine::GameTree& tree,
                                                   const engine::PackageOptions& options) {
  if (options.signature_out.empty()) {
    return engine::tree_signature(tree);
  }
  auto read = engine::read_signature_file(options.earlier_signature);
  if (!read || !read->full_frames || read->entries != engine::signature_entries(tree)) {
    return std::nullopt;
  }
  return std::move(*read);
}

}  // namespace

Result<std::optional<engine::FileStamp>> link_remembered_package(
    const EarlierPackage& earlier, const PackageMemo& memo, const engine::GameTree& tree,
    const engine::PackageOptions& options, const std::filesystem::path& out) {
  // A package of format 4 reads against the signature file of the tree it holds: one of
  // another tree is not read at all.
  const auto signature = signature_for(tree, options);
  if (!signature) {
    return std::nullopt;
  }
  auto package = engine::open_package(earlier.file, &*signature);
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
  // Written again as read: the encoding is canonical, so these are the file's bytes.
  const auto signature_bytes =
      signature->full_frames
          ? std::optional(engine::encode_signature(signature->entries, &*signature->full_frames))
          : std::nullopt;
  if (signature_bytes && sha256_hex(*signature_bytes) != to_hex(signature->sha256)) {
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
  // The package names the earlier signature file, which the release publishes again.
  if (signature->full_frames) {
    if (auto written = engine::write_signature_bytes(*signature_bytes, options.signature_out);
        !written) {
      (void)platform::remove_file(out);
      return fail(std::move(written.error()));
    }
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
