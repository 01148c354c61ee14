// Makes packages with the engine's writer, for the patch benchmark:
//   patch_bench_tool patch OLD_DIR NEW_DIR PACKAGE SIGNATURE
//   patch_bench_tool full DIR PACKAGE SIGNATURE
// Prints one line per file to standard error.

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "engine/game_tree.hpp"
#include "engine/package_writer.hpp"

namespace {

using namespace brimhold;

int report(const Status& status) {
  if (!status) {
    fmt::print(stderr, "patch_bench_tool: {}\n", status.error().text());
    return 1;
  }
  return 0;
}

Result<engine::GameTree> scan(const char* folder) {
  return engine::scan_game_tree(folder);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  engine::PackageOptions options;
  options.log = [](std::string_view line) { fmt::print(stderr, "{}\n", line); };
  if (command == "patch" && argc == 6) {
    auto old_tree = scan(argv[2]);
    auto new_tree = scan(argv[3]);
    if (!old_tree || !new_tree) {
      return report(!old_tree ? Status(fail(old_tree.error())) : Status(fail(new_tree.error())));
    }
    if (int failed = report(engine::write_patch_package(*old_tree, *new_tree, argv[4], options))) {
      return failed;
    }
    return report(engine::write_signature_file(*new_tree, argv[5]));
  }
  if (command == "full" && argc == 5) {
    auto tree = scan(argv[2]);
    if (!tree) {
      return report(fail(tree.error()));
    }
    if (int failed = report(engine::write_full_package(*tree, argv[3], options))) {
      return failed;
    }
    return report(engine::write_signature_file(*tree, argv[4]));
  }
  fmt::print(stderr,
             "usage: patch_bench_tool patch OLD_DIR NEW_DIR PACKAGE SIGNATURE\n"
             "       patch_bench_tool full DIR PACKAGE SIGNATURE\n");
  return 2;
}
