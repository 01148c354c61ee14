/*
 * Gives an existing file a second name through link, which fails rather than replaces a name
 * already taken.
 */
#include "platform/hard_link.hpp"

#include <unistd.h>

#include "support/system_error.hpp"

namespace brimhold::platform {

Status make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) {
  if (::link(existing.c_str(), link.c_str()) != 0) {
    return fail(system_error());
  }
  return {};
}

}  // namespace brimhold::platform
