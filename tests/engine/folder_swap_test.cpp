// A folder of the output swapped for a link (a junction on Windows) while the engine works, or
// left there by someone between runs: no write and no removal of the engine lands outside the
// output folder.

#include <gtest/gtest.h>

#include <optional>
#include <system_error>

#include "engine/apply/package_applier.hpp"
#include "engine/engine_test_support.hpp"
#include "engine/pack/game_tree.hpp"
#include "engine/pack/package_writer.hpp"
#include "harness/folder_link.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold::engine {
namespace {

using testing::FileSpec;

class FolderSwap : public ::testing::Test {
 protected:
  std::filesystem::path at(std::string_view name) const { return dir_ / name; }

  void package(const std::vector<FileSpec>& files, std::string_view name) {
    const auto source = at(std::string(name) + "-src");
    testing::make_tree(source, files);
    auto tree = scan_game_tree(source);
    ASSERT_TRUE(tree) << tree.error().text();
    ASSERT_TRUE(write_full_package(*tree, at(std::string(name) + ".pwr")));
    ASSERT_TRUE(write_signature_file(*tree, at(std::string(name) + ".sig")));
  }

  Result<ApplyReport> apply(std::string_view name, const ApplyOptions& options = {}) {
    std::filesystem::create_directories(at("old"));
    return apply_package({at("work"), at("out"), at(std::string(name) + ".sig"),
                          at(std::string(name) + ".pwr"), at("old")},
                         options);
  }

  std::vector<FileSpec> data_files(std::uint64_t seed) const {
    std::vector<FileSpec> files;
    for (int i = 0; i < 20; ++i) {
      files.push_back({"data/f" + std::to_string(10 + i), testing::text(3000, seed + i)});
    }
    files.push_back({"top.txt", "top"});
    return files;
  }

  brimhold::testing::TempDir dir_;
};

TEST_F(FolderSwap, AFolderSwappedForALinkMidApplyIsNeverWrittenThrough) {
  const auto files = data_files(1);
  package(files, "package");
  std::filesystem::create_directories(at("outside"));
  bool moved = false;
  std::optional<brimhold::testing::FolderLink> link;
  ApplyOptions options;
  options.log = [&](std::string_view line) {
    if (moved || line.find("data/f15") == std::string_view::npos) {
      return;
    }
    // The engine holds the folder of the file before; where the system lets it hold the folder
    // in place (Windows), the move is refused.
    std::error_code error;
    std::filesystem::rename(at("out/data"), at("out/moved"), error);
    moved = !error;
    if (moved) {
      link.emplace(at("outside"), at("out/data"));
    }
  };
  auto applied = apply("package", options);

  EXPECT_TRUE(std::filesystem::is_empty(at("outside"))) << "written through the link";
  if (moved) {
    // The tree in the output is not the package's any more: the run must not call it done.
    ASSERT_FALSE(applied);
    // Whichever of the two the final check meets first.
    const std::string text = applied.error().text();
    EXPECT_TRUE(text.find("Unexpected file in the output folder: moved/") != std::string::npos ||
                (link && text.find("Symbolic links are not allowed: data") != std::string::npos))
        << text;
  } else {
    ASSERT_TRUE(applied) << applied.error().text();
    EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(files));
  }
}

TEST_F(FolderSwap, ALinkInTheOutputIsRemovedNotEmptiedWhenStartingClean) {
  package(data_files(1), "first");
  ASSERT_TRUE(apply("first"));
  // Someone puts a link to a folder of theirs into the output folder; the next package starts
  // clean there and removes what the earlier one left.
  brimhold::testing::write_file(at("outside/keep.txt"), "not the engine's");
  std::filesystem::remove_all(at("out/data"));
  brimhold::testing::FolderLink link(at("outside"), at("out/data"));
  const std::vector<FileSpec> second = {{"other/a.txt", "a"}, {"top.txt", "second"}};
  package(second, "second");
  auto applied = apply("second");
  EXPECT_EQ(brimhold::testing::read_file(at("outside/keep.txt")), "not the engine's");
  if (const std::string why = brimhold::testing::why_folder_links_stay(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  ASSERT_TRUE(applied) << applied.error().text();
  EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(second));
}

}  // namespace
}  // namespace brimhold::engine
