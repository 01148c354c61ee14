// A second launcher process for the lock tests: takes the operation lock on the installation
// root given as its argument, says so on its standard output and holds the lock until it is
// killed. A refusal is reported as "refused: " and the error text, and the program ends.
#include <unistd.h>

#include <cstdio>

#include "context/operation_lock.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: lock_holder INSTALL_ROOT\n", stderr);
    return 2;
  }
  auto lock = brimhold::acquire_operation_lock(argv[1]);
  if (!lock) {
    std::printf("refused: %s\n", lock.error().text().c_str());
    return 1;
  }
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  while (true) {
    ::pause();
  }
}
