/*
 * Covers remove_managed_directory, which deletes a managed folder such as staging, cache or
 * previous directly under an installation root and refuses other targets. Most tests build an
 * Installation, call the function with a root and a target, and compare the error text, where
 * empty means success. They then look at the disk, because a refusal must leave everything in
 * place, including the files outside the root that links point to.
 */
#include "storage/remove_managed_directory.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "harness/folder_link.hpp"
#include "harness/temp_dir.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Three refusals are told apart. This one carries no path, INSIDE is followed by a link found
// within the folder, and LINKS by a link on the way to the folder or the folder itself.
const std::string UNMANAGED = "Refusing to remove an unmanaged directory";
const std::string INSIDE = "Links are not allowed inside the managed installation: ";
const std::string LINKS = "Symbolic links and reparse points are not allowed in managed paths: ";

// Turns success into an empty string, so one EXPECT_EQ checks the outcome and prints the error if
// it differs.
std::string text_of(const Status& status) {
  return status ? "" : status.error().text();
}

// An installation root with a full staging area, a cache and a current game.
struct Installation {
  Installation() {
    write_file(root / "staging" / "new" / "Brimhold.exe", "new");
    write_file(root / "staging" / "work" / "checkpoint", "state");
    write_file(root / "cache" / "full.pwr.part", "partial");
    write_file(root / "current" / "Brimhold.exe", "old");
    // Lies beside the root, so its loss would show that a removal had followed a link or left the
    // root.
    write_file(dir / "outside" / "precious", "keep");
  }
  // Must stay declared before `root`, whose initialiser reads it.
  TempDir dir;
  fs::path root = dir / "Brimhold";
};

TEST(RemoveManagedDirectoryTest, RemovesTheManagedFoldersInAnyWrittenForm) {
  Installation install;
  const fs::path& root = install.root;
  ASSERT_EQ(text_of(remove_managed_directory(root, root / "staging")), "");
  EXPECT_FALSE(fs::exists(root / "staging"));
  ASSERT_EQ(text_of(remove_managed_directory(fs::path(root.string() + "/"),
                                             fs::path(root.string() + "//cache/"))),
            "");
  EXPECT_FALSE(fs::exists(root / "cache"));
  // The root written through a "." component still resolves to the same folder.
  write_file(root / "previous" / "Brimhold.exe", "older");
  const fs::path dotted = install.dir / "." / "Brimhold";
  ASSERT_EQ(text_of(remove_managed_directory(dotted, dotted / "previous")), "");
  EXPECT_FALSE(fs::exists(root / "previous"));
  EXPECT_TRUE(fs::exists(root / "current" / "Brimhold.exe"));
}

TEST(RemoveManagedDirectoryTest, AStagedGameOfTheMostFilesIsRemovedWithTheEnginesFiles) {
  // The staged tree of a release of the most files, its receipt, and the engine's checkpoint
  // beside it: more files than one walk may list, but each tree of the staging area within it.
  Installation install;
  const fs::path staging = install.root / "staging";
  // Starts at 1 because the constructor already put Brimhold.exe into "new", which brings that
  // tree to exactly MAX_WALK_FILES files. The two files in "work" take the whole staging area over
  // the limit. The division spreads the files over folders of up to 1,000, so file 2500 goes to
  // "2/2500".
  for (std::size_t i = 1; i < MAX_WALK_FILES; ++i) {
    write_file(staging / "new" / "data" / std::to_string(i / 1'000) / std::to_string(i), "");
  }
  write_file(staging / "work" / "engine.lock", "");
  EXPECT_EQ(text_of(remove_managed_directory(install.root, staging)), "");
  EXPECT_FALSE(fs::exists(staging));
}

TEST(RemoveManagedDirectoryTest, AMissingFolderIsAlreadyRemoved) {
  Installation install;
  fs::remove_all(install.root / "staging");
  EXPECT_EQ(text_of(remove_managed_directory(install.root, install.root / "staging")), "");
  // Here the root is missing as well. That also counts as removed, and the call must not create
  // either folder.
  EXPECT_EQ(
      text_of(remove_managed_directory(install.dir / "not-yet", install.dir / "not-yet" / "cache")),
      "");
  EXPECT_FALSE(fs::exists(install.root / "staging"));
  EXPECT_FALSE(fs::exists(install.dir / "not-yet"));
}

TEST(RemoveManagedDirectoryTest, RefusesEveryOtherFolderBeforeTouchingTheDisk) {
  Installation install;
  const fs::path& root = install.root;
  // Being inside the root is not enough: the current game, the root itself and a folder below
  // staging are all refused. "Staging" is refused for its case alone, even where the file system
  // would treat it as the same folder, and "staging/.." because it leads back to the root.
  const fs::path targets[] = {
      root / "current",        root,
      install.dir / "outside", root / "staging" / "new",
      root / "staging" / "..", root / "Staging",
      install.dir / "staging",
  };
  for (const auto& target : targets) {
    EXPECT_EQ(text_of(remove_managed_directory(root, target)), UNMANAGED) << target;
  }
  EXPECT_TRUE(fs::exists(root / "current" / "Brimhold.exe"));
  EXPECT_TRUE(fs::exists(root / "staging" / "new" / "Brimhold.exe"));
  EXPECT_EQ(read_file(install.dir / "outside" / "precious"), "keep");
}

TEST(RemoveManagedDirectoryTest, AManagedFolderThatIsALinkIsLeftAloneOnBothSides) {
  Installation install;
  fs::remove_all(install.root / "cache");
  const testing::FolderLink cache(install.dir / "outside", install.root / "cache");
  EXPECT_EQ(text_of(remove_managed_directory(install.root, install.root / "cache")),
            LINKS + (install.root / "cache").string());
  // Reading through the link proves both that the link is still there and that its target kept its
  // content.
  EXPECT_EQ(read_file(install.root / "cache" / "precious"), "keep");

  // A link above the root is refused the same way.
  const testing::FolderLink alias(install.root, install.dir / "alias");
  EXPECT_EQ(
      text_of(remove_managed_directory(install.dir / "alias", install.dir / "alias" / "staging")),
      LINKS + (install.dir / "alias").string());
  EXPECT_TRUE(fs::exists(install.root / "staging" / "new" / "Brimhold.exe"));
}

TEST(RemoveManagedDirectoryTest, ALinkAnywhereInsideLeavesTheFolderComplete) {
  struct Case {
    fs::path link;  // relative to staging
    // Relative to the installation root, so "../outside" is the folder that holds "precious".
    fs::path target;
    bool folder;
  };
  for (const auto& c :
       {Case{"new/to-file", "current/Brimhold.exe", false},
        Case{"work/deep/er/to-outside", "../outside", true}, Case{"dangling", "nowhere", false}}) {
    Installation install;
    const fs::path staging = install.root / "staging";
    fs::create_directories((staging / c.link).parent_path());
    // Lives outside the `if` so that the link object lasts through the removal and the checks. As
    // a local of that block it would be destroyed before the call.
    std::optional<testing::FolderLink> folder_link;
    if (c.folder) {
      folder_link.emplace(install.root / c.target, staging / c.link);
    } else if (!testing::make_file_link(install.root / c.target, staging / c.link)) {
      continue;  // no links to files on this system
    }
    // The link is written with forward slashes in the table, while the message uses the platform's
    // own separator, so the expected path is converted.
    EXPECT_EQ(text_of(remove_managed_directory(install.root, staging)),
              INSIDE + (staging / c.link).make_preferred().string());
    // Files of both trees must survive whichever one holds the link, so a removal that deleted
    // while still searching for links would fail here.
    EXPECT_TRUE(fs::exists(staging / "new" / "Brimhold.exe"));
    EXPECT_TRUE(fs::exists(staging / "work" / "checkpoint"));
    EXPECT_EQ(read_file(install.dir / "outside" / "precious"), "keep");
    EXPECT_EQ(read_file(install.root / "current" / "Brimhold.exe"), "old");
  }
}

}  // namespace
}  // namespace brimhold
