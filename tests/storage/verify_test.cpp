/*
 * Checks that an installed game folder holds the files its release lists and nothing else, and
 * that the first problem is reported in a fixed order. Each test builds a fresh folder on disk
 * with a matching file list, disturbs one of the two, and compares the resulting error text. The
 * fixture repeats every test with 1, 2 and 4 workers, so no expected result may depend on which
 * thread finishes first. The order of the checks is pinned too: stray files come before pausing
 * and hashing.
 */
#include "storage/verify.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_folder.hpp"
#include "harness/folder_link.hpp"
#include "harness/system_texts.hpp"
#include "platform/path_text.hpp"
#include "platform/permissions.hpp"
#include "test_sink.hpp"

namespace brimhold {
namespace {

using testing::GameFile;
using testing::GameFolder;
using testing::TestSink;
using testing::write_file;
namespace fs = std::filesystem;

// The order matters: the progress totals and the choice of the first damaged file both follow it.
// The empty file covers a size of zero.
std::vector<GameFile> sample_game() {
  return {{"Brimhold.exe", "MZ the game"},
          {"Data/Level1.pak", std::string(3000, 'L')},
          {"Data/empty.dat", ""},
          {"readme.txt", "Have fun"}};
}

// Success becomes the empty string, so one comparison covers both the outcome and the message.
std::string text_of(const Status& status) {
  return status ? "" : status.error().text();
}

// Whether this system's files carry a permission to be started (Windows files do not).
bool files_carry_execute_bits() {
  // A freshly written file has no execute bit where such bits exist, so a clear "no" means they
  // do. If the question itself fails, the answer is false and the tests that need the bits are
  // left out.
  testing::TempDir dir;
  write_file(dir / "plain", "x");
  auto may = platform::may_execute(dir / "plain");
  return may && !*may;
}

// Every behaviour holds whether one thread or several hash the files.
class VerifyInstalledFilesTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  // Passes the worker count of the current test instance, so the tests never name one themselves.
  Status verify(const fs::path& folder, std::span<const FileEntry> files,
                const ProgressSink* sink = nullptr) {
    return verify_installed_files_with_workers(folder, files, sink, GetParam());
  }
};

TEST_P(VerifyInstalledFilesTest, AcceptsExactlyTheListedFilesAndReportsEachInOrder) {
  GameFolder game(sample_game());
  // An empty folder that no listed file needs is accepted, because only files can be strays.
  fs::create_directories(game.folder() / "Extra" / "empty folder");
  TestSink sink;
  ASSERT_EQ(text_of(verify(game.folder(), game.files(), sink.get())), "");

  const auto updates = sink.updates();
  ASSERT_EQ(updates.size(), 4U);
  // Running byte totals after each file: 11, then 11 + 3000 = 3011, then 3011 again for the empty
  // file, then 3011 + 8 = 3019. The empty file still gets its own report.
  const std::uint64_t done[] = {11, 3011, 3011, 3019};
  for (std::size_t i = 0; i < updates.size(); ++i) {
    EXPECT_EQ(updates[i].text, "Verifying game files");
    EXPECT_EQ(updates[i].stage, ProgressStage::Verifying);
    EXPECT_EQ(updates[i].total, 3019U);
    EXPECT_EQ(updates[i].done, done[i]);
  }
  // Without a sink nothing is reported and nothing can pause.
  EXPECT_TRUE(verify(game.folder(), game.files()));
  // The default number of threads gives the same answer.
  EXPECT_TRUE(verify_installed_files(game.folder(), game.files()));
}

TEST_P(VerifyInstalledFilesTest, AnyOtherFileIsUnexpected) {
  struct Case {
    std::string extra;
    std::string expected;
  };
  // A receipt name in a subfolder or with an extra ending is as much a stray as any other file.
  std::vector<Case> cases = {
      {"Data/.launcher-receipt.json", "Data/.launcher-receipt.json"},
      {".launcher-receipt.json.writing", ".launcher-receipt.json.writing"},
      {"Extra/file", "Extra/file"},
  };
  // Where names differ in letter case only, and where "\\" is no separator (POSIX systems).
  const GameFolder probe(sample_game());
  // Where letter case is ignored, README.TXT finds the sample's readme.txt and the differently
  // spelled receipt name proves nothing, so that case is added only when the lookup fails.
  if (!fs::exists(probe.folder() / "README.TXT")) {
    cases.push_back({".Launcher-Receipt.json", ".Launcher-Receipt.json"});
  }
  if (platform::native_path_form() == platform::PathForm::Posix) {
    cases.push_back({"back\\slash", "back\\slash"});
  }
  for (const auto& c : cases) {
    // A new folder for each case keeps the stray of one case from being reported in the next.
    GameFolder game(sample_game());
    write_file(game.folder() / c.extra, "stray");
    // Every listed file is also damaged: the stray file is found before any hashing.
    for (auto& file : game.files()) {
      file.sha256 = std::string(64, '0');
    }
    EXPECT_EQ(text_of(verify(game.folder(), game.files())),
              "Unexpected file in installation: " + c.expected);
  }
}

TEST_P(VerifyInstalledFilesTest, TheFirstDamagedFileInTheReleasesOrderIsReported) {
  struct Case {
    std::string name;
    // A plain function pointer, so the lambdas below cannot capture and get the folder as an
    // argument.
    void (*damage)(const fs::path& folder);
    std::string expected;
  };
  std::vector<Case> cases = {
      {"missing", [](const fs::path& f) { fs::remove(f / "readme.txt"); },
       "Missing game file: readme.txt: " + testing::system_texts().no_such_file},
      {"one byte short", [](const fs::path& f) { write_file(f / "readme.txt", "Have fu"); },
       "Game file has the wrong size: readme.txt"},
      {"one byte changed", [](const fs::path& f) { write_file(f / "readme.txt", "Have fuN"); },
       "Game file failed its integrity check: readme.txt"},
      {"a folder in its place",
       [](const fs::path& f) {
         // A folder under a listed file's name counts as a wrong size, not as a missing file.
         fs::remove(f / "Data" / "Level1.pak");
         fs::create_directory(f / "Data" / "Level1.pak");
       },
       "Game file has the wrong size: Data/Level1.pak"},
      {"two damaged, the earlier wins",
       [](const fs::path& f) {
         // The later file is damaged as well, and being small it may be hashed sooner by another
         // worker. Level1.pak must still win because it is listed earlier. Its 2999 + 1 bytes keep
         // the size at 3000, so only the hash can tell.
         write_file(f / "readme.txt", "Have fuN");
         write_file(f / "Data" / "Level1.pak", std::string(2999, 'L') + "X");
       },
       "Game file failed its integrity check: Data/Level1.pak"},
  };
  if (files_carry_execute_bits()) {
    cases.push_back({"the game executable may not be started",
                     [](const fs::path& f) {
                       // Replaces the whole permission set, leaving no execute bit. The content is
                       // untouched, so the integrity error comes from the permission alone.
                       fs::permissions(f / "Brimhold.exe",
                                       fs::perms::owner_read | fs::perms::owner_write);
                     },
                     "Game file failed its integrity check: Brimhold.exe"});
  }
  for (const auto& c : cases) {
    GameFolder game(sample_game());
    c.damage(game.folder());
    EXPECT_EQ(text_of(verify(game.folder(), game.files())), c.expected) << c.name;
  }
}

TEST_P(VerifyInstalledFilesTest, ALinkInTheTreeIsRefused) {
  const std::string inside = "Links are not allowed inside the managed installation: ";
  {
    GameFolder game(sample_game());
    // The link takes over a listed name, so the refusal is for being a link and not for being
    // unexpected.
    fs::remove(game.folder() / "readme.txt");
    const testing::FolderLink link(game.folder() / "Data", game.folder() / "readme.txt");
    EXPECT_EQ(text_of(verify(game.folder(), game.files())),
              inside + (game.folder() / "readme.txt").string());
  }
  GameFolder game(sample_game());
  fs::remove(game.folder() / "readme.txt");
  // Where the system makes no file links, this half is passed over.
  if (testing::make_file_link(game.folder() / "Brimhold.exe", game.folder() / "readme.txt")) {
    EXPECT_EQ(text_of(verify(game.folder(), game.files())),
              inside + (game.folder() / "readme.txt").string());
  }
}

// Only the game executable, the top-level "Brimhold.exe" in whatever letter case the release
// spells it, must be startable.
TEST_P(VerifyInstalledFilesTest, OnlyTheGameExecutableMustBeStartable) {
  if (!files_carry_execute_bits()) {
    GTEST_SKIP() << "files carry no execute permission on this system";
  }
  GameFolder game({{"BRIMHOLD.EXE", "MZ"}, {"bin/Brimhold.exe", "MZ too"}, {"data.pak", "d"}});
  const fs::path executable = game.folder() / "BRIMHOLD.EXE";
  // Makes sure the nested file of the same name really cannot be started; otherwise the success
  // below would not show that it is exempt.
  EXPECT_EQ(fs::status(game.folder() / "bin/Brimhold.exe").permissions() &
                (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
            fs::perms::none);
  EXPECT_EQ(text_of(verify(game.folder(), game.files())), "");

  fs::permissions(executable,
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  EXPECT_EQ(text_of(verify(game.folder(), game.files())),
            "Game file failed its integrity check: BRIMHOLD.EXE");
  // One execute bit is enough, even when it is not the owner's.
  fs::permissions(executable, fs::perms::others_exec, fs::perm_options::add);
  EXPECT_EQ(text_of(verify(game.folder(), game.files())), "");
}

TEST_P(VerifyInstalledFilesTest, ListedLetterCaseFindsTheFileOnDiskThroughTheListedPath) {
  GameFolder game({{"Brimhold.exe", "MZ"}, {"data/level1.PAK", "level"}});
  // Only the list changes; the file on disk keeps the name data/level1.PAK.
  game.files()[1].path = "Data/Level1.pak";
  // The stray check matches letter case loosely; the file is then opened by its listed name,
  // which a case-sensitive file system does not have and a case-insensitive one finds.
  const bool found = fs::exists(game.folder() / "Data/Level1.pak");
  // Neither outcome is "Unexpected file", which shows that the stray check accepted the other
  // spelling.
  EXPECT_EQ(
      text_of(verify(game.folder(), game.files())),
      found ? "" : "Missing game file: Data/Level1.pak: " + testing::system_texts().no_such_file);
}

TEST_P(VerifyInstalledFilesTest, APauseStopsAtTheFirstFileAfterTheStrayFileCheck) {
  GameFolder game(sample_game());
  TestSink sink;
  sink.pause();
  // The flag is set before the call, so the run ends before the first file is reported.
  auto stopped = verify(game.folder(), game.files(), sink.get());
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is_paused());
  EXPECT_EQ(stopped.error().text(), "Paused. Reopen the launcher to resume.");
  EXPECT_TRUE(sink.updates().empty());

  // The sink is still paused, yet the stray file is reported, so the stray check must run before
  // the flag is looked at.
  write_file(game.folder() / "stray", "x");
  EXPECT_EQ(text_of(verify(game.folder(), game.files(), sink.get())),
            "Unexpected file in installation: stray");
}

TEST_P(VerifyInstalledFilesTest, TheGameFolderItselfMustBeReachedWithoutLinks) {
  GameFolder game(sample_game());
  // The alias leads to an intact game that would pass, so only the way it is reached can cause the
  // refusal.
  const testing::FolderLink alias(game.folder(), game.root() / "alias");
  EXPECT_EQ(text_of(verify(game.root() / "alias", game.files())),
            "Symbolic links and reparse points are not allowed in managed paths: " +
                (game.root() / "alias").string());
  EXPECT_EQ(text_of(verify(game.root() / "missing", game.files())),
            "Expected a regular directory: " + (game.root() / "missing").string());
}

// The name generator ends each test name with the worker count, such as /4, in place of the
// default index.
INSTANTIATE_TEST_SUITE_P(Workers, VerifyInstalledFilesTest, ::testing::Values(1, 2, 4),
                         [](const auto& param_info) { return std::to_string(param_info.param); });

}  // namespace
}  // namespace brimhold
