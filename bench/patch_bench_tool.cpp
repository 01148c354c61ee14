// Makes packages with the engine's writer, for the patch benchmark:
//   patch_bench_tool patch [--effort fast|max] OLD_DIR NEW_DIR PACKAGE SIGNATURE
//   patch_bench_tool full DIR PACKAGE SIGNATURE
//   patch_bench_tool stats PACKAGE [SIGNATURE]
//                                      one line per file: path, method, compressed bytes (the
//                                      signature file is needed for format 4; the frame a group
//                                      of files shares counts for its first file)
// Prints one line per file to standard error while writing.

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "engine/format/package_reader.hpp"
#include "engine/pack/game_tree.hpp"
#include "engine/pack/package_writer.hpp"

namespace {

using namespace brimhold;

// Turns a status into the process exit code, so a caller can test the result and return it in one
// step: 0 for success, or 1 once the error text is on standard error. Bad arguments use 2 instead.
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
  // The patch effort as a publisher chooses it (brimhold-publish release --patch-effort).
  if (command == "patch" && argc == 8 && std::string_view(argv[2]) == "--effort") {
    const auto effort = engine::parse_patch_effort(argv[3]);
    if (!effort) {
      fmt::print(stderr, "patch_bench_tool: unknown effort {}\n", argv[3]);
      return 2;
    }
    options.patch_effort = *effort;
    argv += 2;
    argc -= 2;
  }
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
  if (command == "stats" && (argc == 3 || argc == 4)) {
    std::optional<engine::SignatureFile> signature;
    if (argc == 4) {
      auto read = engine::read_signature_file(argv[3]);
      if (!read) {
        return report(fail(read.error()));
      }
      signature = std::move(*read);
    }
    auto package = engine::open_package(argv[2], signature ? &*signature : nullptr);
    if (!package) {
      return report(fail(package.error()));
    }
    const engine::PackageIndex& index = package->index;
    for (std::uint32_t i = 0; i < index.entries.size(); ++i) {
      const engine::PackageEntry& entry = index.entries[i];
      std::uint64_t data = 0;
      for (const auto& frame : index.frames_of(entry)) {
        data += frame.data_bytes;
      }
      if (entry.group != engine::NO_GROUP && index.groups[entry.group].first_entry == i) {
        data = index.frames[index.groups[entry.group].frame].data_bytes;
      }
      const char* method = entry.method == engine::EntryMethod::Copy         ? "copy"
                           : entry.method == engine::EntryMethod::Compressed ? "compressed"
                                                                             : "delta";
      fmt::print("{} {} {}\n", entry.path, method, data);
    }
    return 0;
  }
  fmt::print(stderr,
             "usage: patch_bench_tool patch [--effort fast|max] OLD_DIR NEW_DIR PACKAGE SIGNATURE\n"
             "       patch_bench_tool full DIR PACKAGE SIGNATURE\n"
             "       patch_bench_tool stats PACKAGE [SIGNATURE]\n");
  return 2;
}
