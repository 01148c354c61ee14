// A tree whose full paths are far longer than the 260 characters old Windows programs stop at.

#include <gtest/gtest.h>

#include <string>

#include "engine/apply/package_applier.hpp"
#include "engine/engine_test_support.hpp"
#include "engine/files/safe_tree.hpp"
#include "engine/pack/game_tree.hpp"
#include "engine/pack/package_writer.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold::engine {
namespace {

TEST(LongPaths, AGameDeepBelowALongOutputPathApplies) {
  brimhold::testing::TempDir dir;
  // A game path near the longest the path rules allow...
  const std::string game_path =
      std::string(60, 'a') + "/" + std::string(60, 'b') + "/" + std::string(60, 'c') + "/data.bin";
  const std::vector<testing::FileSpec> files = {{game_path, testing::noise(70000, 3)},
                                                {"top.txt", "top"}};
  testing::make_tree(dir / "src", files);
  auto tree = scan_game_tree(dir / "src");
  ASSERT_TRUE(tree) << tree.error().text();
  ASSERT_TRUE(write_full_package(*tree, dir / "package.pwr"));
  ASSERT_TRUE(write_signature_file(*tree, dir / "package.sig"));
  std::filesystem::create_directories(dir / "old");

  // ...below an output folder that is itself deep: made one folder at a time, relative to the
  // one above, as the engine reaches folders.
  std::filesystem::path output = dir.path();
  {
    auto folder = open_directory(dir.path());
    ASSERT_TRUE(folder);
    for (char letter : {'x', 'y', 'z'}) {
      const std::string name(70, letter);
      ASSERT_TRUE(folder->make_folder(name));
      auto inner = folder->open_folder(name);
      ASSERT_TRUE(inner) << inner.error().text();
      *folder = std::move(*inner);
      output /= name;
    }
  }
  output /= "out";
  ASSERT_GT((output / game_path).native().size(), 400u);

  auto applied =
      apply_package({dir / "work", output, dir / "package.sig", dir / "package.pwr", dir / "old"});
  ASSERT_TRUE(applied) << applied.error().text();
  // Read back through the engine's own folder walk, which reaches every folder relative to the
  // one above.
  auto built = scan_game_tree(output);
  ASSERT_TRUE(built) << built.error().text();
  ASSERT_EQ(built->files.size(), 2u);
  EXPECT_EQ(built->files[0].path, game_path);
  EXPECT_EQ(built->files[0].sha256, tree->files[0].sha256);
  EXPECT_EQ(built->files[1].sha256, tree->files[1].sha256);
}

}  // namespace
}  // namespace brimhold::engine
