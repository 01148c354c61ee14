/*
 * Passes the address to xdg_open and returns its status unchanged.
 */
#include "platform/browser.hpp"

#include "platform/posix/xdg_open.hpp"

namespace brimhold::platform {

Status open_in_browser(const std::string& address) {
  return xdg_open(address);
}

}  // namespace brimhold::platform
