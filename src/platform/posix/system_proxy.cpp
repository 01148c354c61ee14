#include "platform/system_proxy.hpp"

namespace brimhold::platform {

// The standard proxy variables are the system's setting here; libcurl reads them itself.
std::optional<ProxySetting> system_https_proxy(std::string_view) {
  return std::nullopt;
}

bool system_logon_answers_proxies() {
  return false;
}

}  // namespace brimhold::platform
