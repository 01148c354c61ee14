/*
 * Gives an existing file a second name through CreateHardLinkW, which takes the new name first,
 * the reverse of this function's parameters.
 */
#include "platform/hard_link.hpp"

#include "platform/win32/nt_files.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {

Status make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) {
  if (!::CreateHardLinkW(system_path(link).c_str(), system_path(existing).c_str(), nullptr)) {
    return fail(windows_error());
  }
  return {};
}

}  // namespace brimhold::platform
