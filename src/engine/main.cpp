// butler: the update engine. `butler apply --staging-dir W --dir NEW --signature SIG PATCH OLD`
// builds the tree a package describes in NEW (from OLD for a patch), checkpointing in W, and
// exits 0 only when NEW holds exactly that tree and every file matches the signature file.

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "engine/apply/package_applier.hpp"

namespace {

void print_line(std::FILE* stream, std::string_view line) {
  fmt::print(stream, "{}\n", line);
  std::fflush(stream);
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
  CLI11_PARSE(app, argc, argv);

  paths = {staging, output, signature, package, old};
  brimhold::engine::ApplyOptions options;
  options.log = [](std::string_view line) { print_line(stdout, line); };
  auto applied = brimhold::engine::apply_package(paths, options);
  if (!applied) {
    print_line(stderr, fmt::format("butler: {}", applied.error().text()));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& failure) {
    print_line(stderr, fmt::format("butler: {}", failure.what()));
    return 1;
  }
}
