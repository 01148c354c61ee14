#pragma once

#include <optional>

#include "platform/file_identity.hpp"
#include "platform/win32/windows.hpp"

namespace brimhold::platform {

// The identity of the file an open handle refers to: the volume serial number and the 128-bit
// file ID where the file system tells them, else the 32-bit serial and the 64-bit file index
// (the low half of the same ID on NTFS). Empty when neither can be read.
std::optional<FileIdentity> identity_of_handle(HANDLE handle);

}  // namespace brimhold::platform
