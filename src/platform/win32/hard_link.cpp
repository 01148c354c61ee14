#include "platform/hard_link.hpp"

#include "platform/win32/handle_support.hpp"

namespace brimhold::platform {

Status make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) {
  if (!::CreateHardLinkW(win32::long_path(link).c_str(), win32::long_path(existing).c_str(),
                         nullptr)) {
    return fail(win32::windows_error());
  }
  return {};
}

}  // namespace brimhold::platform
