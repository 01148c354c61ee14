#pragma once

// An installation on the test file system of tests/harness/power_cut_fs, run by brimhold-cli:
// the published releases 1.0.0 and 1.1.0 (a patch from 1.0.0), stored starting trees, and the
// checks every state left by a power cut or a disk fault must pass.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/program_runner.hpp"
#include "published_game.hpp"

namespace brimhold::testing {

struct Version {
  std::string name;
  std::string envelope;
  std::string files;  // described
};

// The stage of the pipeline each changing operation of a complete run belongs to, from the
// operations themselves ("write game/cache/x.part") in their order.
std::vector<std::string> stages_of(const std::vector<std::string>& operations);

// Every path below `top` with its size, for failure messages.
std::string listing(const std::filesystem::path& top);

// The checks every state a cut or fault leaves must pass, on the installation folder
// `installation`.
void expect_nothing_trusted_wrongly(const std::filesystem::path& installation,
                                    const std::string& when);

// One operation run on the test disk: where it starts, what it runs, the release it had and the
// one it brings (1.1.0).
struct Scenario {
  const char* name;
  std::filesystem::path start;  // a stored tree
  const char* operation;
  std::string old_name;
};

// brimhold-cli (the build for the test's server and key) running `operation` on the installation
// `root`, with a home of its own in the game's folder.
ProgramOptions cli_options(const PublishedGame& game, const std::filesystem::path& root,
                           const std::string& operation);

class TestDiskFixture {
 public:
  TestDiskFixture();

  ProgramOptions cli(const std::string& operation) const;
  ProgramRun run(const std::string& operation) const;

  std::filesystem::path root() const { return mount_point / "game"; }

  Version version(const std::string& name, std::uint64_t sequence,
                  const std::vector<std::string>& patch_from);

  // The store holds `start` again (with the node numbers it had).
  void restore(const std::filesystem::path& start) const;
  void save(const std::filesystem::path& start) const;
  static std::filesystem::path nodes_of(const std::filesystem::path& stored);

  // Which version the tree `installation`/current holds completely: "none" without `current`,
  // "mixed" for anything else.
  std::string installed(const std::filesystem::path& installation) const;

  // Everything on the file system but the installation.
  static std::string outside(const std::filesystem::path& top);

  // 1.0.0 published and installed (saved as `installed_start`), then 1.1.0 published.
  void publish_and_install_first();
  // A fresh install of 1.1.0, the patch update from 1.0.0 and the repair of 1.0.0.
  std::vector<Scenario> scenarios() const;
  // 1.1.0 installed, then its readme changed (saved as `damaged_start`, known as `damaged`): the
  // repair of it fetches only that file's frames.
  Scenario damaged_repair();

  PublishedGame game;
  std::filesystem::path store = game.dir / "store";
  std::filesystem::path mount_point = game.dir / "mnt";
  std::filesystem::path empty_start = game.dir / "starts/empty";
  std::filesystem::path installed_start = game.dir / "starts/1.0.0";
  std::string outside_before;
  std::filesystem::path damaged_start = game.dir / "starts/1.1.0-damaged";
  Version v100;
  Version v110;
  Version damaged;
};

}  // namespace brimhold::testing
