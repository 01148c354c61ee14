#pragma once

#include <cstdint>

#include "platform/attributes.hpp"
#include "platform/file.hpp"
#include "platform/file_identity.hpp"
#include "support/error.hpp"

namespace brimhold::platform {

// What an open file is, as its own handle tells.
struct FileStatus {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  std::uint32_t links = 0;  // names the file has
  bool executable = false;  // its owner may run it (never where files carry no such permission)
  FileIdentity identity;
  std::uint64_t modified_ns = 0;  // last write of its content, in nanoseconds since 1970
  // Last change of its content or metadata; no program can set it to anything but the present.
  std::uint64_t changed_ns = 0;
};

Result<FileStatus> file_status(const File& file);

// The system clock as the file systems read it to stamp a change (its coarse, tick-sized form),
// in nanoseconds since 1970: a change made after this call carries a change time no earlier than
// the value returned.
std::uint64_t file_clock_now_ns();

// The system clock to its finest step, in nanoseconds since 1970: every change already made
// carries a change time no later than the value returned. (A file system may stamp a change with
// the fine clock too, as Linux does for a file whose times were just read, so a change can carry
// a time later than a coarse reading taken after it.)
std::uint64_t precise_clock_now_ns();

// Gives an open regular file the permissions of a program (`executable`) or of data. Where files
// carry no execute permission (Windows) there is nothing to set and this succeeds.
Status set_executable(const File& file, bool executable);

// Whether a regular file of this status already has what set_executable(`executable`) would
// give it as far as verification looks (the owner's permission to run it), so that nothing has
// to change. Always true where files carry no execute permission (Windows).
bool has_permissions_of(const FileStatus& status, bool executable);

}  // namespace brimhold::platform
