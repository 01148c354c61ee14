// brimhold-cli with the release server and publisher key of a test: BRIMHOLD_TEST_SETTINGS names
// a JSON file {"release_feed_url": ..., "publisher_key_hex": ..., "ca_bundle": ...}. Everything
// else (the update engine's digest, the engine beside build/bin/brimhold-cli, the known folders)
// is what the real program uses. BRIMHOLD_TEST_LAUNCHER, when set, names the brimhold-cli whose
// folder holds the engine (a copy of the build elsewhere). Only tests build and run it.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/cli_app.hpp"

int main(int argc, char** argv) {
  brimhold::cli::Environment environment{
      .settings = brimhold::compiled_in_settings(),
      .launcher_executable = BRIMHOLD_CLI_FILE,
  };
  if (const char* launcher = std::getenv("BRIMHOLD_TEST_LAUNCHER")) {
    environment.launcher_executable = launcher;
  }
  if (const char* file = std::getenv("BRIMHOLD_TEST_SETTINGS")) {
    std::ifstream in(file);
    const auto settings = nlohmann::json::parse(in, nullptr, false);
    if (settings.is_discarded()) {
      std::cerr << "unreadable test settings " << file << "\n";
      return 3;
    }
    environment.settings.release_feed_url = settings.value("release_feed_url", "");
    environment.settings.publisher_key_hex = settings.value("publisher_key_hex", "");
    environment.settings.ca_bundle = settings.value("ca_bundle", "");
  }
  return brimhold::cli::run(argc, argv, environment);
}
