/*
 * Joins an error's messages outermost first: "open", then "denied", gives "open: denied".
 */
#include "support/error.hpp"

namespace brimhold {

std::string Error::text() const {
  std::string joined;
  for (const auto& message : chain_) {
    if (!joined.empty()) {
      joined += ": ";
    }
    joined += message;
  }
  return joined;
}

}  // namespace brimhold
