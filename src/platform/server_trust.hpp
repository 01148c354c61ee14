#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace brimhold::platform {

// Whether this system decides trust in a TLS server with a certificate engine of its own, which a
// copy of its root store in the TLS library cannot stand in for. Windows ships a partial root
// store and adds roots as its engine builds chains, fetches missing intermediate certificates
// and refuses what its Disallowed store holds. Where false (Linux), the TLS library's default
// CA files are the system's store.
bool system_checks_server_certificates();

// Checks the certificates a TLS server sent (DER, the server's own first, then the
// intermediates it sent) with the system's engine, for server authentication; with `host` (a
// DNS name) the server's certificate must be issued to that name. An empty `host` (the server
// was named by an IP address) leaves the name to the caller. Fails with the system's reason.
Status check_server_chain(std::span<const std::vector<std::uint8_t>> chain, std::string_view host);

}  // namespace brimhold::platform
