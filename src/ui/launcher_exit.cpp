/*
 * Deals with dialogs and stream buffers by hand, because _Exit skips destructors and exit
 * handlers.
 */
#include "ui/launcher_exit.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/folder_chooser.hpp"

namespace brimhold::ui {

void end_launcher_process(int status) {
  platform::folder_choosers().close_all();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace brimhold::ui
