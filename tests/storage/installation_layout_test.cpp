/*
 * Checks which folders open_installation accepts as an installation and what it leaves behind. Its
 * second argument selects the mode: with true it may create the folder and write the marker file,
 * with false it changes nothing. Most cases run both modes on one folder, then compare the error
 * text and the folder's entries. The marker is written under a temporary name first, so the last
 * tests interrupt or block that write in a child process and look at the folder from the parent.
 */
#include "storage/installation_layout.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/temp_dir.hpp"

namespace brimhold {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

constexpr const char* NOT_RECOGNIZED = "This folder is not a recognized Brimhold installation";
constexpr const char* NOT_EMPTY =
    "Select an empty folder for Brimhold. Existing files will not be replaced";

// Lists the names directly in the folder, hidden ones and links included. The order is the
// system's, so longer lists are compared only with an earlier listing of the same unchanged
// folder.
std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(InstallationLayoutTest, MarkerIsTheFortyFiveByteLine) {
  // Other tests rest on this size: 44 bytes without the line feed, 46 with a second one, and a
  // limit of 20 bytes that falls inside the text.
  EXPECT_EQ(INSTALL_MARKER_TEXT.size(), 45U);
  EXPECT_EQ(INSTALL_MARKER_TEXT.back(), '\n');
}

TEST(OpenInstallationTest, EmptyFolderIsAcceptedAndOnlyCreateModeMarksIt) {
  TempDir dir;
  // The mode that changes nothing runs first, because create mode leaves a marker and the folder
  // would no longer be empty.
  ASSERT_TRUE(open_installation(dir.path(), false));
  EXPECT_TRUE(entries_of(dir.path()).empty());

  ASSERT_TRUE(open_installation(dir.path(), true));
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{".brimhold-install-v1"});
  EXPECT_EQ(read_file(dir / ".brimhold-install-v1"), INSTALL_MARKER_TEXT);

  // Marked now: both modes accept it and leave the marker as it is.
  const auto written = fs::last_write_time(dir / ".brimhold-install-v1");
  EXPECT_TRUE(open_installation(dir.path(), false));
  EXPECT_TRUE(open_installation(dir.path(), true));
  // An equal time shows that the marker was not written again, which the same content alone would
  // not tell.
  EXPECT_EQ(fs::last_write_time(dir / ".brimhold-install-v1"), written);
}

TEST(OpenInstallationTest, MissingFolderIsCreatedWithItsParentsOnlyInCreateMode) {
  TempDir dir;
  const fs::path root = dir / "games/brimhold/install";

  auto refused = open_installation(root, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "The installation folder does not exist");
  // Even the outermost missing parent must not appear after a refusal.
  EXPECT_FALSE(fs::exists(dir / "games"));

  ASSERT_TRUE(open_installation(root, true));
  EXPECT_EQ(entries_of(root), std::vector<std::string>{".brimhold-install-v1"});
}

TEST(OpenInstallationTest, FolderThatCannotBeCreatedNamesTheStep) {
  TempDir dir;
  write_file(dir / "file", "x");
  // A path below a regular file cannot be created. The error joins the step's name with the
  // system's own text for it.
  auto refused = open_installation(dir / "file/install", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Create installation directory: Not a directory");
}

TEST(OpenInstallationTest, PathNamingAFileIsRefused) {
  TempDir dir;
  write_file(dir / "file", "x");
  for (bool create : {false, true}) {
    auto refused = open_installation(dir / "file", create);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Installation path must be a folder");
  }
}

// Both modes have to refuse, and create mode must not add its marker beside what it found.
TEST(OpenInstallationTest, UnmarkedFolderWithAnyEntryIsRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    void (*fill)(const fs::path&);
  };
  const Case cases[] = {
      {"empty hidden file", [](const fs::path& root) { write_file(root / ".hidden", ""); }},
      {"file", [](const fs::path& root) { write_file(root / "save.dat", "x"); }},
      {"empty folder", [](const fs::path& root) { fs::create_directory(root / "sub"); }},
      {"dangling link", [](const fs::path& root) { fs::create_symlink("gone", root / "l"); }},
      // The launcher's own leftover counts only alone, and only as a plain file.
      {"unfinished marker beside a file",
       [](const fs::path& root) {
         write_file(root / ".brimhold-install-v1.writing", "Brimhold");
         write_file(root / "save.dat", "x");
       }},
      {"folder under the unfinished marker's name",
       [](const fs::path& root) { fs::create_directory(root / ".brimhold-install-v1.writing"); }},
      {"link under the unfinished marker's name",
       [](const fs::path& root) {
         write_file(root / "target", "");
         fs::create_symlink("target", root / ".brimhold-install-v1.writing");
         // Without its target the link is the folder's sole entry. Otherwise the target file alone
         // would already explain the refusal.
         fs::remove(root / "target");
       }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.fill(dir.path());
    const auto before = entries_of(dir.path());
    for (bool create : {false, true}) {
      auto refused = open_installation(dir.path(), create);
      ASSERT_FALSE(refused) << c.what;
      EXPECT_EQ(refused.error().text(), NOT_EMPTY) << c.what;
    }
    EXPECT_EQ(entries_of(dir.path()), before) << c.what;
  }
}

TEST(OpenInstallationTest, OnlyTheExactMarkerIsRecognised) {
  const std::string exact(INSTALL_MARKER_TEXT);
  // The marker without its line feed, from which the near misses below are built.
  const std::string line = exact.substr(0, exact.size() - 1);
  struct Case {
    std::string content;
    std::string expected;
  };
  // The content must match byte for byte. A file of 128 bytes is still compared and found unknown;
  // one of 129 is refused for its size instead.
  const std::vector<Case> cases = {
      {exact, ""},
      {line, NOT_RECOGNIZED},                    // 44 bytes, no line feed
      {exact + "\n", NOT_RECOGNIZED},            // 46 bytes
      {line + "\r\n", NOT_RECOGNIZED},           // carriage return
      {line + " \n", NOT_RECOGNIZED},            // trailing blank
      {"\xEF\xBB\xBF" + exact, NOT_RECOGNIZED},  // byte-order mark
      {"", NOT_RECOGNIZED},
      {std::string(128, 'x'), NOT_RECOGNIZED},
      {std::string(129, 'x'), "File exceeds its allowed size: "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path marker = dir / ".brimhold-install-v1";
    write_file(marker, c.content);
    for (bool create : {false, true}) {
      auto opened = open_installation(dir.path(), create);
      // A case without an expected text is one that has to be accepted, in both modes.
      if (c.expected.empty()) {
        EXPECT_TRUE(opened) << opened.error().text();
        continue;
      }
      ASSERT_FALSE(opened) << c.content.size();
      // An expected text that ends in a blank stands for a message that goes on with the marker's
      // path, which differs for each temporary folder.
      const std::string expected =
          c.expected.back() == ' ' ? c.expected + marker.string() : c.expected;
      EXPECT_EQ(opened.error().text(), expected) << c.content.size();
    }
    EXPECT_EQ(read_file(marker), c.content) << "the marker is never rewritten";
  }
}

// Once the marker is right, other entries no longer matter. The same files without it would be
// refused as a folder that is not empty.
TEST(OpenInstallationTest, MarkedFolderWithOtherFilesIsAcceptedUnchanged) {
  TempDir dir;
  write_file(dir / ".brimhold-install-v1", INSTALL_MARKER_TEXT);
  write_file(dir / "current/Brimhold.exe", "game");
  write_file(dir / "latest.json", "{}");
  const auto before = entries_of(dir.path());
  EXPECT_TRUE(open_installation(dir.path(), false));
  EXPECT_TRUE(open_installation(dir.path(), true));
  EXPECT_EQ(entries_of(dir.path()), before);
}

TEST(OpenInstallationTest, LinksAreRefusedBeforeAnythingElse) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_symlink(dir / "real", dir / "link");
  write_file(dir / "marked/x", "");
  // Writing and removing a file leaves the empty folder marked, ready for the link.
  fs::remove(dir / "marked/x");
  fs::create_symlink(dir / "elsewhere", dir / "marked/.brimhold-install-v1");
  // The text behind the link is a correct marker, so the refusal can come only from the link
  // itself.
  write_file(dir / "elsewhere", INSTALL_MARKER_TEXT);

  const std::string prefix = "Symbolic links and reparse points are not allowed in managed paths: ";
  struct Case {
    fs::path root;
    fs::path link;
  };
  // In the second case the link lies on the way to a folder that does not exist. The error names
  // the link, not the folder asked for.
  const Case cases[] = {
      {dir / "link", dir / "link"},
      {dir / "link/install", dir / "link"},
      {dir / "marked", dir / "marked/.brimhold-install-v1"},
  };
  for (const Case& c : cases) {
    for (bool create : {false, true}) {
      auto refused = open_installation(c.root, create);
      ASSERT_FALSE(refused) << c.root;
      EXPECT_EQ(refused.error().text(), prefix + c.link.string());
    }
  }
  // Create mode must not work through the link: neither a marker nor the folder install may appear
  // at its target.
  EXPECT_TRUE(entries_of(dir / "real").empty());
}

// A run that ended while writing the marker leaves at most the launcher's own temporary file.
// The folder still counts as empty; create mode finishes the marker, the other leaves the
// folder as it is.
TEST(OpenInstallationTest, AMarkerLeftUnfinishedIsFinishedByTheNextRun) {
  // The temporary file may hold nothing, some text or the whole marker. What it holds makes no
  // difference to the result.
  for (const std::string& leftover :
       {std::string(), std::string("Brimhold managed"), std::string(INSTALL_MARKER_TEXT)}) {
    TempDir dir;
    write_file(dir / ".brimhold-install-v1.writing", leftover);
    ASSERT_TRUE(open_installation(dir.path(), false)) << leftover;
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{".brimhold-install-v1.writing"});
    EXPECT_EQ(read_file(dir / ".brimhold-install-v1.writing"), leftover);

    ASSERT_TRUE(open_installation(dir.path(), true)) << leftover;
    // The marker as the sole entry also shows that the temporary name is gone.
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{".brimhold-install-v1"});
    EXPECT_EQ(read_file(dir / ".brimhold-install-v1"), INSTALL_MARKER_TEXT);
  }
  // The marker in place and its temporary name still there (a run that ended between giving the
  // file its second name and removing the first): create mode tidies, the other leaves it.
  TempDir dir;
  write_file(dir / ".brimhold-install-v1", INSTALL_MARKER_TEXT);
  write_file(dir / ".brimhold-install-v1.writing", INSTALL_MARKER_TEXT);
  ASSERT_TRUE(open_installation(dir.path(), false));
  // Counted rather than compared by name, because the order of two entries is not fixed.
  EXPECT_EQ(entries_of(dir.path()).size(), 2U);
  ASSERT_TRUE(open_installation(dir.path(), true));
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{".brimhold-install-v1"});
}

// A real crash in the middle of the marker's write: a child whose file size limit is 20 bytes
// is killed by the system (SIGXFSZ) when it writes past it. The next run finds no marker, only
// what it can finish.
TEST(OpenInstallationTest, ACrashWhileWritingTheMarkerLeavesNoPartialMarker) {
  TempDir dir;
  // The limit is set in a child because it holds for a whole process. The parent stays free to
  // write and can see how the child ended.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it neither runs destructors, such as that of dir, nor goes
  // on with the tests. Code 2 means the limit could not be set, code 3 that the call returned
  // although the system should have ended it.
  if (child == 0) {
    // The first 20 of the marker's 45 bytes fit, the rest do not.
    const rlimit twenty{20, 20};
    if (::setrlimit(RLIMIT_FSIZE, &twenty) != 0) {
      ::_exit(2);
    }
    (void)open_installation(dir.path(), true);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The signal number has a meaning only when a signal ended the child, so this comes before
  // WTERMSIG. Otherwise the message shows the exit code 2 or 3.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_FALSE(fs::exists(dir / ".brimhold-install-v1"));

  // The same folder, now without a limit: whatever the child left must not count as a foreign
  // file.
  ASSERT_TRUE(open_installation(dir.path(), true));
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{".brimhold-install-v1"});
  EXPECT_EQ(read_file(dir / ".brimhold-install-v1"), INSTALL_MARKER_TEXT);
}

TEST(OpenInstallationTest, MarkerThatCannotBeWrittenIsNotLeftBehind) {
  // A child process whose file size limit is 0 cannot write a byte: the marker's write fails
  // after its create, and the folder must be empty again afterwards.
  TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the process,
  // so the code under test can clean up and report.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit concerns a file's size, so creating an empty file still works and the first byte
    // is what fails.
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_FSIZE, &none) != 0) {
      ::_exit(2);
    }
    // The child compares the text itself and passes the result on as its exit code, 0 for a match
    // and 1 for anything else, because a gtest failure in the child would not reach the parent.
    auto opened = open_installation(dir.path(), true);
    const std::string expected = "Write the installation marker " +
                                 (dir.path() / INSTALL_MARKER_NAME).string() + ": File too large";
    ::_exit(!opened && opened.error().text() == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Read after the child has ended, so this is the final state: neither the marker nor its
  // temporary file remains.
  EXPECT_TRUE(entries_of(dir.path()).empty());
}

}  // namespace
}  // namespace brimhold
