#include "publish/command.hpp"

#include <iostream>

namespace brimhold::publish {

int report_failure(const Error& error) {
  std::cerr << error.text() << '\n' << std::flush;
  return EXIT_FAILED;
}

}  // namespace brimhold::publish
