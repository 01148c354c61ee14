#include "platform/system_proxy.hpp"

namespace brimhold::platform {

// The standard proxy variables are the system's setting here; libcurl reads them itself.
std::optional<ProxySetting> system_https_proxy() {
  return std::nullopt;
}

}  // namespace brimhold::platform
