#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "harness/program_runner.hpp"
#include "harness/temp_dir.hpp"
#include "harness/tested_programs.hpp"

namespace brimhold::testing {

// A publisher with a key of its own, using the brimhold-publish of `tool`: it releases the demo
// game into a content tree that nginx serves over HTTPS with the test CA.
class DemoPublisher {
 public:
  explicit DemoPublisher(const TestedPrograms& tool);

  // Publishes the demo game `game_program` (the build that players of the release run) as
  // `version`, ending with `exit_code` when played; with a patch from the earlier published
  // version `patch_from` unless that is empty.
  void release(const std::string& version, int sequence, const std::string& exit_code,
               const std::filesystem::path& game_program, const std::string& patch_from = "");

  std::filesystem::path content() const { return dir_ / "content"; }
  // The folder `version` was published from: what an installation of it must hold.
  std::filesystem::path game_folder(const std::string& version) const;

  // The settings file for cli_under_test of `player`, for a feed on the server at `base_url`;
  // its paths are written as `player`'s programs read them.
  std::filesystem::path settings_for(const std::string& base_url,
                                     const std::filesystem::path& ca_file,
                                     const TestedPrograms& player) const;

 private:
  void run_publish(const std::vector<std::string>& args) const;

  const TestedPrograms& tool_;
  TempDir dir_;
  std::string public_key_;
};

// "exit N", then standard output and standard error, for failure messages.
std::string describe(const ProgramRun& run);

// Whether `text` holds `line` as a whole line.
bool has_line(const std::string& text, const std::string& line);

}  // namespace brimhold::testing
