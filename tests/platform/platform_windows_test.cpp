// What only means something on Windows: junctions, paths beyond 260 characters, moves over open
// files, children without a console, letter case in process image paths.

#include "platform/win32/windows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "harness/temp_dir.hpp"
#include "harness/wine.hpp"
#include "platform/attributes.hpp"
#include "platform/directories.hpp"
#include "platform/file.hpp"
#include "platform/file_identity.hpp"
#include "platform/known_folders.hpp"
#include "platform/path_text.hpp"
#include "platform/permissions.hpp"
#include "platform/process.hpp"
#include "platform/running_programs.hpp"
#include "platform/test_child.hpp"
#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {
namespace {

using brimhold::testing::read_file;
using brimhold::testing::TempDir;
using brimhold::testing::under_wine;
using brimhold::testing::write_file;
namespace fs = std::filesystem;

std::string read_all(File& file) {
  std::string text;
  std::array<std::uint8_t, 64> buffer{};
  while (true) {
    auto count = file.read(buffer);
    if (!count || *count == 0) {
      return text;
    }
    text.append(reinterpret_cast<const char*>(buffer.data()), *count);
  }
}

// A path of more than 300 characters below `dir`.
fs::path deep_below(const fs::path& dir) {
  fs::path deep = dir;
  for (int i = 0; i < 6; ++i) {
    deep /= std::string(60, static_cast<char>('a' + i));
  }
  return deep;
}

bool same_name_ignoring_case(const fs::path& a, const fs::path& b) {
  const std::wstring& left = a.native();
  const std::wstring& right = b.native();
  return ::CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

TEST(PlatformWindowsTest, PathsBeyondTheClassicLimitWork) {
  TempDir dir;
  const fs::path deep = deep_below(dir.path());
  ASSERT_GT(deep.native().size(), 300U);
  ASSERT_TRUE(make_directories_durably(deep));

  auto file = create_for_writing(deep / "file.writing");
  ASSERT_TRUE(file) << file.error().text();
  ASSERT_TRUE(file->write_all("deep"));
  ASSERT_TRUE(file->sync());
  *file = File();
  ASSERT_TRUE(move_replacing(deep / "file.writing", deep / "file"));

  auto attributes = attributes_without_following(deep / "file");
  ASSERT_TRUE(attributes && *attributes);
  EXPECT_EQ((*attributes)->size, 4U);
  auto reader = open_for_reading(deep / "file");
  ASSERT_TRUE(reader);
  EXPECT_EQ(read_all(*reader), "deep");
  *reader = File();
  auto identity = file_identity(deep / "file");
  ASSERT_TRUE(identity && *identity);
  {
    auto names = DirectoryReader::open(deep);
    ASSERT_TRUE(names);
    EXPECT_EQ(names->next().value(), "file");
  }

  auto removed = remove_tree(dir / std::string(60, 'a'));
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_FALSE(fs::exists(dir / std::string(60, 'a')));
}

TEST(PlatformWindowsTest, TheCanonicalPathOfALongPathIsWhole) {
  TempDir dir;
  const fs::path deep = deep_below(dir.path());
  ASSERT_TRUE(make_directories(deep));
  ASSERT_TRUE(create_new(deep / "file"));
  auto resolved = canonical_path(deep / "." / "file");
  ASSERT_TRUE(remove_tree(dir / std::string(60, 'a')));
  if (!resolved && under_wine()) {
    GTEST_SKIP() << "Wine 8's GetFinalPathNameByHandleW reads no path longer than MAX_PATH ("
                 << resolved.error().text() << ")";
  }
  ASSERT_TRUE(resolved) << resolved.error().text();
  EXPECT_EQ(*resolved, deep / "file");
}

TEST(PlatformWindowsTest, AWriteThroughMoveReplacesAFileThatIsOpen) {
  TempDir dir;
  write_file(dir / "target", "old");
  write_file(dir / "target.writing", "new");
  auto open_target = open_for_reading(dir / "target");
  ASSERT_TRUE(open_target);
  auto moved = move_replacing(dir / "target.writing", dir / "target");
  if (!moved && under_wine()) {
    EXPECT_EQ(read_file(dir / "target"), "old");
    GTEST_SKIP() << "Wine 8 replaces no file that is open, even one shared for deleting ("
                 << moved.error().text() << ")";
  }
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(read_file(dir / "target"), "new");
  EXPECT_FALSE(fs::exists(dir / "target.writing"));
  // The handle opened before keeps the file it opened.
  EXPECT_EQ(read_all(*open_target), "old");
}

TEST(PlatformWindowsTest, AChildHasNoConsoleAndOnlyTheGivenHandles) {
  TempDir dir;
  write_file(dir / "private", "not for the child");
  // A handle this process lets children inherit, that no spawn names.
  auto other = open_for_reading(dir / "private");
  ASSERT_TRUE(other);
  HANDLE raw = reinterpret_cast<HANDLE>(other->native_handle());
  ASSERT_TRUE(::SetHandleInformation(raw, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));

  auto out = create_for_writing(dir / "out");
  ASSERT_TRUE(out);
  SpawnRequest request;
  request.program = testing::child_program().parent_path() / "console_probe.exe";
  const std::string handle_text =
      std::to_string(reinterpret_cast<std::uintptr_t>(raw)) + "=" + path_text(dir / "private");
  const std::vector<std::string> arguments = {
      "",           "a b",
      "tab\there",  "quote\"inside",
      "trailing\\", "back\\\\\"quote",
      "ü ö",        "C:\\Program Files\\Game\\",
      "a\\\\b",     "\"\"",
  };
  request.arguments = {handle_text};
  request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
  request.standard_input = StandardInput::Null;
  request.standard_output = &*out;
  auto child = spawn(request);
  ASSERT_TRUE(child) << child.error().text();
  auto status = child->wait();
  ASSERT_TRUE(status && status->success());
  *out = File();

  std::string expected = "console=none;input=0;handle=absent;";
  for (const std::string& argument : arguments) {
    expected += argument + "|";
  }
  EXPECT_EQ(read_file(dir / "out"), expected);
}

TEST(PlatformWindowsTest, CrashCodesAreWrittenInHexadecimal) {
  auto child = spawn(testing::child_request({"exit", "3221225477"}));
  ASSERT_TRUE(child);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0xc0000005U);
  EXPECT_EQ(exit_status_text(*status), "exit code: 0xc0000005");
}

TEST(PlatformWindowsTest, ARunningProgramIsFoundByItsPathInAnotherLetterCase) {
  TempDir dir;
  auto folder = canonical_path(dir.path());
  ASSERT_TRUE(folder);
  const fs::path game = *folder / "Brimhold.exe";
  fs::copy_file(testing::child_program(), game);
  SpawnRequest request = testing::child_request({"sleep"});
  request.program = *folder / "BRIMHOLD.EXE";
  testing::RunningChild running(request);
  ASSERT_TRUE(running.started());

  auto programs = running_programs();
  ASSERT_TRUE(programs) << programs.error().text();
  const auto found = std::ranges::find_if(*programs, [&](const RunningProgram& program) {
    return same_name_ignoring_case(program.executable, game);
  });
  ASSERT_NE(found, programs->end());
  EXPECT_EQ(found->identity, file_identity(game).value());
}

TEST(PlatformWindowsTest, KnownFoldersAreTheUsersApplicationDataFolders) {
  const char* roaming = std::getenv("APPDATA");
  const char* local = std::getenv("LOCALAPPDATA");
  ASSERT_TRUE(roaming != nullptr && local != nullptr);
  EXPECT_EQ(roaming_data_folder().value(), fs::path(roaming));
  EXPECT_EQ(local_data_folder().value(), fs::path(local));
}

TEST(PlatformWindowsTest, EveryExistingFileMayBeStarted) {
  TempDir dir;
  write_file(dir / "notes.txt", "text");
  EXPECT_TRUE(may_execute(dir / "notes.txt").value());
  EXPECT_FALSE(may_execute(dir / "missing"));
}

}  // namespace
}  // namespace brimhold::platform
