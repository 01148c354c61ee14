#pragma once

namespace brimhold::ui {

// Ends the launcher once its window is gone, with exit status `status`. Open folder dialogs go
// with it, standard output and standard error are flushed, and the process ends at once:
// worker threads that still run (a check waiting on the network, a download, a game watcher)
// are not waited for, and no library's teardown at exit (the toolkit's, the TLS library's)
// runs under their feet.
[[noreturn]] void end_launcher_process(int status);

}  // namespace brimhold::ui
