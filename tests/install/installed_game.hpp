#pragma once

// A game installed in `current` of an installation fixture, ready to launch: the program, the
// files the demo game reads and a receipt that lists them all.

#include <filesystem>
#include <string>

#include "harness/release_fixture.hpp"
#include "install_fixture.hpp"

namespace brimhold::testing {

// The demo game of the build under test.
std::filesystem::path demo_game();

// `program` (the demo game unless named) installed as `executable_name` in `current`, beside
// exit-code.txt holding `exit_code` (which the demo game ends with, or "run" to keep running) and
// version.txt, with the installation marker and the receipt of that release.
ReleaseBuilder install_game(const InstallFixture& fixture, const std::string& exit_code,
                            const std::string& executable_name = "Brimhold.exe",
                            const std::filesystem::path& program = demo_game());

// Whether the installation's operation lock can be taken now (and is let go again at once).
bool lock_is_free(const InstallFixture& fixture);

}  // namespace brimhold::testing
