/*
 * Takes a failed lookup as present; only a lookup that succeeds empty means absent.
 */
#include "platform/attributes.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {

bool may_be_present(const std::filesystem::path& path) {
  auto attributes = platform::attributes_without_following(path);
  return !attributes || attributes->has_value();
}

}  // namespace brimhold
