#include "platform/posix/read_link.hpp"

#include <unistd.h>

#include <string>

#include "support/system_error.hpp"

namespace brimhold::platform {

Result<std::filesystem::path> read_link(const std::filesystem::path& link) {
  std::string buffer(256, '\0');
  while (true) {
    ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0) {
      return fail(system_error());
    }
    // A full buffer may mean the text was cut short: try again with more room.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace brimhold::platform
