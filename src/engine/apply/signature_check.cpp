/*
 * Compares the signature file's entries with the package index position by position, so the same
 * files in another order count as a disagreement.
 */
#include "engine/apply/signature_check.hpp"

#include <fmt/format.h>

namespace brimhold::engine {

Status check_signature(const SignatureFile& signature, const PackageIndex& index) {
  // Equal counts come first, because the loop uses one counter to index both lists.
  if (signature.entries.size() != index.entries.size()) {
    return fail("The package and the signature file list different numbers of files");
  }
  for (std::size_t i = 0; i < signature.entries.size(); ++i) {
    const auto& listed = signature.entries[i];
    const auto& entry = index.entries[i];
    if (listed != SignatureEntry{entry.path, entry.executable, entry.size, entry.sha256}) {
      return fail(fmt::format("The package and the signature file disagree about {}", listed.path));
    }
  }
  return {};
}

}  // namespace brimhold::engine
