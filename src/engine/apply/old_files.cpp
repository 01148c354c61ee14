#include "engine/apply/old_files.hpp"

#include <fmt/format.h>

#include "engine/files/safe_tree.hpp"
#include "platform/file_status.hpp"

namespace brimhold::engine {
namespace {

// Whether the old tree has no plain file at `relative` (nothing there, a folder or a link in its
// place, or a folder on the way missing), as opposed to a file it could not open.
bool lacks_file(const platform::Folder& old, std::string_view relative) {
  auto parent = open_parent_beneath(old, relative, false);
  if (!parent) {
    return true;
  }
  auto kind = parent->kind_of(leaf_name(relative));
  return kind && (!*kind || **kind != platform::FileKind::Regular);
}

}  // namespace

Result<platform::File> open_old_file(const platform::Folder& old, const PackageEntry& entry) {
  auto source = open_file_beneath(old, entry.source_path);
  if (!source) {
    Error error = std::move(source.error()).context("Open old file");
    return fail(lacks_file(old, entry.source_path) ? not_the_base(std::move(error)) : error);
  }
  auto status = platform::file_status(*source);
  if (!status) {
    return fail(status.error());
  }
  if (status->size != entry.source_size) {
    return fail(not_the_source(entry));
  }
  return source;
}

Error result_differs(const PackageEntry& entry) {
  if (entry.method != EntryMethod::Delta) {
    return Error("The result does not match the signature file");
  }
  return not_the_base(Error(fmt::format(
      "The result does not match the signature file; is the old file {} the one this patch was "
      "made from?",
      entry.source_path)));
}

Error not_the_source(const PackageEntry& entry) {
  return not_the_base(Error(
      fmt::format("The old file {} is not the one this patch was made from", entry.source_path)));
}

Error not_the_base(Error error) {
  return std::move(error).with_cause(NOT_THE_BASE);
}

}  // namespace brimhold::engine
