/*
 * Closes folder dialogs and flushes the C++ and C streams first, because nothing runs after the
 * process ends.
 */
#include "ui/launcher_exit.hpp"

#include <cstdio>
#include <iostream>

#include "platform/folder_chooser.hpp"
#include "platform/process_exit.hpp"

namespace brimhold::ui {

void end_launcher_process(int status) {
  platform::folder_choosers().close_all();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  platform::end_this_process_now(status);
}

}  // namespace brimhold::ui
