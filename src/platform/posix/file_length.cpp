/*
 * Sets an open file's length through ftruncate: growing adds zero bytes, shrinking drops the tail.
 */
#include "platform/file_length.hpp"

#include <unistd.h>

#include "support/system_error.hpp"

namespace brimhold::platform {

Status set_file_length(const File& file, std::uint64_t length) {
  if (::ftruncate(file.native_handle(), static_cast<off_t>(length)) != 0) {
    return fail(system_error());
  }
  return {};
}

}  // namespace brimhold::platform
