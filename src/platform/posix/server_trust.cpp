/*
 * Reports that the system checks no certificates itself; check_server_chain therefore fails for
 * every chain, ignoring its arguments.
 */
#include "platform/server_trust.hpp"

namespace brimhold::platform {

bool system_checks_server_certificates() {
  return false;
}

Status check_server_chain(std::span<const std::vector<std::uint8_t>> /*chain*/,
                          std::string_view /*host*/) {
  return fail("This system checks server certificates through the TLS library's CA files");
}

}  // namespace brimhold::platform
