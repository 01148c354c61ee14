#include "ui/launcher_exit.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "ui/desktop.hpp"

namespace brimhold::ui {

void end_launcher_process(int status) {
  folder_dialogs().close_all();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace brimhold::ui
