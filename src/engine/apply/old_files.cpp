#include "engine/apply/old_files.hpp"

#include <fmt/format.h>

#include "engine/files/safe_tree.hpp"
#include "platform/file_status.hpp"

namespace brimhold::engine {

Result<platform::File> open_old_file(const platform::Folder& old, const PackageEntry& entry) {
  auto source = open_file_beneath(old, entry.source_path);
  if (!source) {
    return fail(std::move(source.error()).context("Open old file"));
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

std::string result_differs(const PackageEntry& entry) {
  return entry.method == EntryMethod::Delta
             ? fmt::format(
                   "The result does not match the signature file; is the old file {} the "
                   "one this patch was made from?",
                   entry.source_path)
             : std::string("The result does not match the signature file");
}

std::string not_the_source(const PackageEntry& entry) {
  return fmt::format("The old file {} is not the one this patch was made from", entry.source_path);
}

}  // namespace brimhold::engine
