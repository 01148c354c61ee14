// butler: the update engine. `butler apply --staging-dir W --dir NEW --signature SIG PATCH OLD`
// builds the tree a package describes in NEW (from OLD for a patch), checkpointing in W, and
// exits 0 only when NEW holds exactly that tree and every file it made matches the signature file
// (an unchanged file shared with OLD is checked for its size only); 3 when OLD is not the tree the
// patch was made from.

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "engine/apply/old_files.hpp"
#include "engine/apply/package_applier.hpp"
#include "engine/apply/start_point.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "platform/program_arguments.hpp"
#include "support/sha256.hpp"

namespace {

// The old tree is not the one the patch was made from: no retry of this patch can succeed, the
// full package can.
constexpr int EXIT_NOT_THE_BASE = 3;

// Writes one line of the log. A log that cannot be written (a full, failing, read-only or
// vanished disk) loses the line and nothing else: the engine goes on, and its exit status tells
// the launcher how the apply ended.
void print_line(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
  std::clearerr(stream);
}

int run(int argc, char** argv) {
  CLI::App app{"Brimhold update engine"};
  app.require_subcommand(1);
  brimhold::engine::ApplyPaths paths;
  std::string staging, output, signature, package, old;
  auto* apply = app.add_subcommand("apply", "Build a game tree from a package");
  apply->add_option("--staging-dir", staging, "Checkpoint folder, kept between runs")->required();
  apply->add_option("--dir", output, "Folder to build the tree in")->required();
  apply->add_option("--signature", signature, "Signature file of the tree")->required();
  apply->add_option("package", package, "Full package or patch")->required();
  apply->add_option("old", old, "Tree the patch starts from (an empty folder for a full package)")
      ->required();
  // CLI11 takes the arguments after the program's name, last first.
  std::vector<std::string> arguments = brimhold::platform::program_arguments(argc, argv);
  std::ranges::reverse(arguments);
  arguments.pop_back();
  try {
    app.parse(arguments);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }

  using brimhold::platform::path_from_text;
  paths = {path_from_text(staging), path_from_text(output), path_from_text(signature),
           path_from_text(package), path_from_text(old)};
  brimhold::engine::ApplyOptions options;
  options.log = [](std::string_view line) { print_line(stdout, line); };
  auto applied = brimhold::engine::apply_package(paths, options);
  if (!applied) {
    print_line(stderr, fmt::format("butler: {}", applied.error().text()));
    const int cause = applied.error().cause();
    return cause == brimhold::engine::NOT_THE_BASE     ? EXIT_NOT_THE_BASE
           : cause == brimhold::engine::UNKNOWN_OUTPUT ? brimhold::engine::UNKNOWN_OUTPUT_EXIT_CODE
                                                       : 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The launcher's operation lock ends with the launcher, so must its engine.
  brimhold::platform::end_with_parent_process();
  // The engine hashes with OpenSSL and uses it for nothing else.
  brimhold::start_sha256_only();
  try {
    return run(argc, argv);
  } catch (const std::exception& failure) {
    print_line(stderr, fmt::format("butler: {}", failure.what()));
    return 1;
  }
}
