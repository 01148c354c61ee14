// brimhold-cli: the launcher's operations without a window.
#include "cli/cli_app.hpp"
#include "context/launcher_settings.hpp"

// Starts the command-line program with the compiled-in settings and an empty launcher path; what
// run returns becomes the exit code.
int main(int argc, char** argv) {
  return brimhold::cli::run(argc, argv,
                            brimhold::cli::Environment{
                                .settings = brimhold::compiled_in_settings(),
                                .launcher_executable = {},
                            });
}
