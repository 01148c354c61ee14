// The unchanged files of a patch are shared with the old tree, never written again, where the
// volume allows; the engine never writes into a file it shares; an old tree that is not the
// patch's base fails with its own cause.

#include <gtest/gtest.h>

#include "engine/apply/old_files.hpp"
#include "engine/butler_runner.hpp"
#include "engine/shared_files_support.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold::engine {
namespace {

using testing::SharedFilesPatch;

// A plain folder of the test machine's disk (ext4 on Linux; the same folder through Wine's
// NTFS-like view on Windows runs): files are hard links to the old tree's.
TEST(SharedFiles, UnchangedAndMovedFilesAreLinkedAndAModeChangeIsNot) {
  brimhold::testing::TempDir dir;
  SharedFilesPatch patch(dir.path());
  auto applied = patch.apply();
  ASSERT_TRUE(applied) << applied.error().text();
  EXPECT_EQ(testing::read_tree(patch.out()), testing::as_tree(SharedFilesPatch::new_files()));
  EXPECT_TRUE(patch.logged("Unchanged files are linked to the old tree"));
  EXPECT_TRUE(patch.linked("data/kept.pak", "data/kept.pak"));
  EXPECT_TRUE(patch.linked("data/new/place.bin", "data/moved.bin"));
  EXPECT_FALSE(patch.linked("readme.txt", "readme.txt"));
  if (testing::FILES_HAVE_EXECUTE_BITS) {
    // Its permissions are the file's, shared by both names: the old tree's stay as they were.
    EXPECT_FALSE(patch.linked("tool.sh", "tool.sh"));
  }
  EXPECT_EQ(testing::read_tree(dir.path() / "old"),
            testing::as_tree(SharedFilesPatch::old_files()));
}

// A run after the game was played: a linked file the game changed in place is not read by the
// engine, which keeps the link (the launcher's verification finds the change); nothing the
// engine does writes into it or into the old tree.
TEST(SharedFiles, AResumedRunKeepsItsLinksWithoutReadingOrWritingThem) {
  brimhold::testing::TempDir dir;
  SharedFilesPatch patch(dir.path());
  ASSERT_TRUE(patch.apply());
  std::string played = testing::noise(300'000, 1);
  played[10] = static_cast<char>(played[10] ^ 1);
  brimhold::testing::write_file(patch.old_path("data/kept.pak"), played);
  ASSERT_TRUE(patch.linked("data/kept.pak", "data/kept.pak"));
  auto again = patch.apply();
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->reused, again->files);
  EXPECT_TRUE(patch.linked("data/kept.pak", "data/kept.pak"));
  EXPECT_EQ(brimhold::testing::read_file(patch.old_path("data/kept.pak")), played);
}

TEST(SharedFiles, AnOldTreeThatIsNotThePatchsBaseFailsWithItsCause) {
  struct Case {
    const char* what;
    void (*spoil)(const SharedFilesPatch&);
  };
  const Case cases[] = {
      {"a patched file's old file of the same size with other bytes",
       [](const SharedFilesPatch& p) {
         std::string other = testing::text(5'000, 9);
         brimhold::testing::write_file(p.old_path("readme.txt"), other);
       }},
      {"an unchanged file of another size",
       [](const SharedFilesPatch& p) {
         brimhold::testing::write_file(p.old_path("data/kept.pak"), "short");
       }},
      {"a moved file missing",
       [](const SharedFilesPatch& p) { std::filesystem::remove(p.old_path("data/moved.bin")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    brimhold::testing::TempDir dir;
    SharedFilesPatch patch(dir.path());
    c.spoil(patch);
    auto applied = patch.apply();
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().cause(), NOT_THE_BASE) << applied.error().text();
  }
}

// The launcher learns it from the exit status alone: 3, with the reason on standard error.
TEST(SharedFiles, TheEngineExitsThreeWhenTheOldTreeIsNotThePatchsBase) {
  brimhold::testing::TempDir dir;
  SharedFilesPatch patch(dir.path());
  brimhold::testing::write_file(patch.old_path("data/kept.pak"), "short");
  const auto run = testing::run_butler(testing::apply_arguments(
      dir / "work", dir / "out", dir / "package.sig", dir / "package.pwr", dir / "old"));
  EXPECT_EQ(run.exit_code, 3) << run.err;
  EXPECT_NE(run.err.find("butler: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("is not the one this patch was made from"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace brimhold::engine
