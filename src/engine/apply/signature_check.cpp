/*
 * Compares the signature file's entries with the package index position by position, then hashes
 * the file through the same open handle, so a digest is returned only for a list that matched.
 */
#include "engine/apply/signature_check.hpp"

#include <fmt/format.h>

#include "engine/files/file_io.hpp"
#include "engine/format/signature_file.hpp"
#include "platform/file.hpp"
#include "platform/file_status.hpp"

namespace brimhold::engine {

Result<Digest> check_signature(const std::filesystem::path& path, const PackageIndex& index) {
  auto file = platform::open_for_reading(path);
  if (!file) {
    return fail(std::move(file.error()));
  }
  auto entries = read_signature(*file);
  if (!entries) {
    return fail(entries.error());
  }
  if (entries->size() != index.entries.size()) {
    return fail("The package and the signature file list different numbers of files");
  }
  // Order matters: the same files listed in another order fail too, at the first position that
  // differs. The equal counts checked above keep both indexes in range.
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const auto& listed = (*entries)[i];
    const auto& entry = index.entries[i];
    if (listed != SignatureEntry{entry.path, entry.executable, entry.size, entry.sha256}) {
      return fail(fmt::format("The package and the signature file disagree about {}", listed.path));
    }
  }
  auto status = platform::file_status(*file);
  if (!status) {
    return fail(status.error());
  }
  return sha256_range(*file, 0, status->size);
}

}  // namespace brimhold::engine
