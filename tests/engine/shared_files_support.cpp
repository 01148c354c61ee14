/*
 * Builds an old and a new game tree in one directory, packs the difference as a signed patch, and
 * applies it on request, so that a test can ask how unchanged files reached the output.
 */
#include "engine/shared_files_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/format/signature_file.hpp"
#include "engine/pack/game_tree.hpp"
#include "engine/pack/package_writer.hpp"

namespace brimhold::engine::testing {

std::vector<FileSpec> SharedFilesPatch::old_files() {
  return {{"data/kept.pak", noise(300'000, 1)},
          {"data/moved.bin", noise(40'000, 2)},
          {"tool.sh", "#!/bin/sh\necho tool\n", true},
          {"readme.txt", text(5'000, 3)}};
}

// Against the old files, kept.pak is untouched, place.bin has the bytes of moved.bin (same size
// and seed), and tool.sh differs only in its flag.
std::vector<FileSpec> SharedFilesPatch::new_files() {
  std::string readme = text(5'000, 3);
  // Seven bytes replace seven, so the size stays 5,000 and only the content differs.
  readme.replace(100, 7, "CHANGED");
  return {{"data/kept.pak", noise(300'000, 1)},
          {"data/new/place.bin", noise(40'000, 2)},
          {"tool.sh", "#!/bin/sh\necho tool\n", false},
          {"readme.txt", readme}};
}

SharedFilesPatch::SharedFilesPatch(std::filesystem::path dir) : dir_(std::move(dir)) {
  make_tree(dir_ / "old", old_files());
  make_tree(dir_ / "new-src", new_files());
  auto old_tree = scan_game_tree(dir_ / "old");
  auto new_tree = scan_game_tree(dir_ / "new-src");
  EXPECT_TRUE(old_tree && new_tree);
  PackageOptions options;
  options.compression_level = 3;
  EXPECT_TRUE(write_patch_package(*old_tree, *new_tree, dir_ / "package.pwr", options));
  EXPECT_TRUE(write_signature_file(*new_tree, dir_ / "package.sig"));
}

Result<ApplyReport> SharedFilesPatch::apply() {
  log_.clear();
  ApplyOptions options;
  options.log = [this](std::string_view line) { log_.emplace_back(line); };
  // Output and old tree share dir_, since hard links cannot cross volumes.
  return apply_package(
      {dir_ / "work", dir_ / "out", dir_ / "package.sig", dir_ / "package.pwr", dir_ / "old"},
      options);
}

// Compares file identity, not content: a clone or copy with equal bytes gives false.
bool SharedFilesPatch::linked(const std::string& relative, const std::string& from) const {
  return identity_of(out_path(relative)) == identity_of(old_path(from));
}

// Matches part of a line, from the latest apply() only.
bool SharedFilesPatch::logged(const std::string& text) const {
  return std::ranges::any_of(
      log_, [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

}  // namespace brimhold::engine::testing
