/*
 * Builds a launchable installation on disk from one ReleaseBuilder, so that the files in `current`
 * and the receipt describing them cannot disagree.
 */
#include "installed_game.hpp"

#include "context/operation_lock.hpp"
#include "harness/program_runner.hpp"
#include "harness/temp_dir.hpp"
#include "storage/installation_layout.hpp"

namespace brimhold::testing {

namespace fs = std::filesystem;

fs::path demo_game() {
  return built_program("bin/demo_game/Brimhold.exe");
}

ReleaseBuilder install_game(const InstallFixture& fixture, const std::string& exit_code,
                            const std::string& executable_name, const fs::path& program) {
  ReleaseBuilder release("1.0.0");
  release.files({{executable_name, read_file(program)},
                 {"exit-code.txt", exit_code},
                 {"version.txt", "1.0.0"}});
  write_file(fixture.root / INSTALL_MARKER_NAME, INSTALL_MARKER_TEXT);
  const fs::path current = fixture.root / "current";
  for (const TestFile& file : release.files()) {
    write_file(current / file.path, file.content);
  }
  // The program was written as plain bytes, so the owner's execute permission is added here,
  // leaving its other permissions as they are.
  fs::permissions(current / executable_name, fs::perms::owner_exec, fs::perm_options::add);
  write_file(current / ".launcher-receipt.json", fixture.publisher.envelope(release.payload()));
  return release;
}

bool lock_is_free(const InstallFixture& fixture) {
  // The lock is held only by this temporary result, which ends with the statement, so asking
  // leaves nothing locked.
  return acquire_operation_lock(fixture.root).has_value();
}

}  // namespace brimhold::testing
