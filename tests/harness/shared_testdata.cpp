/*
 * Locates shared/testdata next to the source checkout; the error_code overload turns a failed
 * lookup into nullopt instead of an exception.
 */
#include "harness/shared_testdata.hpp"

namespace brimhold::testing {

std::optional<std::filesystem::path> shared_testdata_dir() {
  const std::filesystem::path dir =
      std::filesystem::path(BRIMHOLD_SOURCE_DIR).parent_path() / "shared" / "testdata";
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) {
    return std::nullopt;
  }
  return dir;
}

}  // namespace brimhold::testing
