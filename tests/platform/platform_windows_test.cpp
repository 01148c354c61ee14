// What only means something on Windows: junctions, paths beyond 260 characters, moves over open
// files and files other programs hold, children without a console, letter case in process image
// paths, the file manager's own path.

#include "platform/win32/windows.hpp"
// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "harness/temp_dir.hpp"
#include "harness/wine.hpp"
#include "platform/attributes.hpp"
#include "platform/directories.hpp"
#include "platform/file.hpp"
#include "platform/file_identity.hpp"
#include "platform/file_manager.hpp"
#include "platform/folder.hpp"
#include "platform/known_folders.hpp"
#include "platform/path_text.hpp"
#include "platform/permissions.hpp"
#include "platform/private_file.hpp"
#include "platform/process.hpp"
#include "platform/running_programs.hpp"
#include "platform/test_child.hpp"
#include "platform/win32/handle_attributes.hpp"
#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {
namespace {

using brimhold::testing::read_file;
using brimhold::testing::TempDir;
using brimhold::testing::under_wine;
using brimhold::testing::write_file;
namespace fs = std::filesystem;

// A failed read ends the loop just like the end of the file, so a caller notices it only by text
// that is missing.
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
  // Six nested names of 60 letters, from all "a" to all "f", add 6 * 61 = 366 characters with
  // their separators. The topmost name is 60 times "a", which is what the tests remove to clear
  // the whole chain.
  fs::path deep = dir;
  for (int i = 0; i < 6; ++i) {
    deep /= std::string(60, static_cast<char>('a' + i));
  }
  return deep;
}

// An ordinal comparison does not depend on the user's language settings. The lengths are passed
// explicitly, and TRUE asks for letter case to be ignored.
bool same_name_ignoring_case(const fs::path& a, const fs::path& b) {
  const std::wstring& left = a.native();
  const std::wstring& right = b.native();
  return ::CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

TEST(PlatformWindowsTest, PathsBeyondTheClassicLimitWork) {
  TempDir dir;
  const fs::path deep = deep_below(dir.path());
  // Guards the test itself: with a shorter path the calls below would pass without ever leaving
  // the classic limit.
  ASSERT_GT(deep.native().size(), 300U);
  ASSERT_TRUE(make_directories_durably(deep));

  auto file = create_for_writing(deep / "file.writing");
  ASSERT_TRUE(file) << file.error().text();
  ASSERT_TRUE(file->write_all("deep"));
  ASSERT_TRUE(file->sync());
  *file = File();
  // The writer has been closed just before, so the move meets no open handle on the file. The
  // target does not exist yet, which makes this a plain rename with two long paths.
  ASSERT_TRUE(move_replacing(deep / "file.writing", deep / "file"));

  auto attributes = attributes_without_following(deep / "file");
  // The result says whether the lookup worked, the optional inside whether the name exists; both
  // must hold before the size is read.
  ASSERT_TRUE(attributes && *attributes);
  EXPECT_EQ((*attributes)->size, 4U);
  auto reader = open_for_reading(deep / "file");
  ASSERT_TRUE(reader);
  EXPECT_EQ(read_all(*reader), "deep");
  *reader = File();
  auto identity = file_identity(deep / "file");
  ASSERT_TRUE(identity && *identity);
  {
    // The block closes the directory reader before the tree is removed, so no handle of this test
    // is left on the folder.
    auto names = DirectoryReader::open(deep);
    ASSERT_TRUE(names);
    EXPECT_EQ(names->next().value(), "file");
  }

  // Removing the topmost name must go through all six levels, so the removal handles long paths on
  // its way down as well.
  auto removed = remove_tree(dir / std::string(60, 'a'));
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_FALSE(fs::exists(dir / std::string(60, 'a')));
}

TEST(PlatformWindowsTest, TheCanonicalPathOfALongPathIsWhole) {
  TempDir dir;
  const fs::path deep = deep_below(dir.path());
  ASSERT_TRUE(make_directories(deep));
  ASSERT_TRUE(create_new(deep / "file"));
  // The "." gives the call something to resolve; the expected path below is the same one without
  // it.
  auto resolved = canonical_path(deep / "." / "file");
  // Removed before the result is looked at, so the long tree is gone even when the test leaves
  // early through the skip or a failed assertion.
  ASSERT_TRUE(remove_tree(dir / std::string(60, 'a')));
  if (!resolved && under_wine()) {
    GTEST_SKIP() << "Wine 8's GetFinalPathNameByHandleW reads no path longer than MAX_PATH ("
                 << resolved.error().text() << ")";
  }
  ASSERT_TRUE(resolved) << resolved.error().text();
  EXPECT_EQ(*resolved, deep / "file");
}

// Wine 8 answers both extended forms with STATUS_NOT_IMPLEMENTED, so the classic ones run there:
// a replacing rename is refused while the target is open, a removed name stays "delete pending"
// while it is open, and a read-only file refuses both.
constexpr const char* WINE_HAS_NO_POSIX_SEMANTICS =
    "Wine 8 implements neither FileRenameInformationEx nor FileDispositionInformationEx; the "
    "classic forms it falls back to keep the old behaviour";

TEST(PlatformWindowsTest, AWriteThroughMoveReplacesAFileThatIsOpen) {
  TempDir dir;
  write_file(dir / "target", "old");
  write_file(dir / "target.writing", "new");
  // Opened as every file of ours is, sharing reading, writing and deleting.
  auto open_target = open_for_reading(dir / "target");
  ASSERT_TRUE(open_target);
  auto moved = move_replacing(dir / "target.writing", dir / "target");
  if (!moved && under_wine()) {
    // Even where the move is refused, the old content must still be whole.
    EXPECT_EQ(read_file(dir / "target"), "old");
    GTEST_SKIP() << WINE_HAS_NO_POSIX_SEMANTICS << " (" << moved.error().text() << ")";
  }
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(read_file(dir / "target"), "new");
  EXPECT_FALSE(fs::exists(dir / "target.writing"));
  // The handle opened before keeps the file it opened.
  EXPECT_EQ(read_all(*open_target), "old");
}

// Another program (a scanner, an indexer) holds the target open while it is replaced or removed.
struct HeldTarget {
  const char* name;
  bool remove;        // remove the target, else move another file over it
  bool share_delete;  // the holder lets others delete the file
  int hold_ms;        // how long the holder keeps it open
  bool done;          // the change is made (else refused once the wait is over)
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay beside
// HeldTarget. Without it a failing case would be shown as raw bytes.
void PrintTo(const HeldTarget& held, std::ostream* out) {
  *out << held.name;
}

class HeldTargetTest : public ::testing::TestWithParam<HeldTarget> {};

// Longer than the hold a change waits out (about two seconds).
constexpr int PAST_THE_WAIT_MS = 6000;

// Starts a helper process that holds the target open, makes one change to the target and then
// judges the result by the case's done flag. A refusal must leave the old content and must come
// after the wait; a success must show its effect on the name.
TEST_P(HeldTargetTest, TheChangeWaitsOutABriefHoldOnly) {
  const HeldTarget& held = GetParam();
  TempDir dir;
  const fs::path target = dir / "receipt.json";
  write_file(target, "old");
  write_file(dir / "receipt.json.writing", "new");
  auto out = create_for_writing(dir / "holder.out");
  ASSERT_TRUE(out);
  SpawnRequest request;
  // The helper program is expected in the same folder as the test child.
  request.program = testing::child_program().parent_path() / "file_holder.exe";
  request.arguments = {path_text(target), held.share_delete ? "share-delete" : "no-share-delete",
                       std::to_string(held.hold_ms)};
  request.standard_input = StandardInput::Null;
  request.standard_output = &*out;
  testing::RunningChild holder(request);
  ASSERT_TRUE(holder.started());
  // The change may start only after the helper has reported its hold. Otherwise it could run
  // before the file is open and succeed without meeting any resistance.
  ASSERT_EQ(testing::wait_for_text(dir / "holder.out", "held"), "held");

  const auto started = std::chrono::steady_clock::now();
  const Status changed =
      held.remove ? remove_file(target) : move_replacing(dir / "receipt.json.writing", target);
  const auto waited = std::chrono::steady_clock::now() - started;
  if (!held.done) {
    ASSERT_FALSE(changed);
    EXPECT_EQ(read_file(target), "old");
    // The lower bound sits a little under the two seconds of waiting, to allow for timer
    // differences. The upper bound is the length of the hold: the call has to give up while the
    // file is still held, not hang until it is released.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::milliseconds(PAST_THE_WAIT_MS));
    return;
  }
  // Both kinds of change to a file shared for deleting depend on the newer forms, so those cases
  // end here under Wine. The cases without that sharing go on to the checks below.
  if (held.share_delete && under_wine()) {
    GTEST_SKIP() << WINE_HAS_NO_POSIX_SEMANTICS;
  }
  ASSERT_TRUE(changed) << changed.error().text();
  if (held.remove) {
    // The name is free at once, even while the holder still has the file open.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(create_new(target)) << "the name is still delete pending";
  } else {
    // Read by name, so this sees the file that was moved in, whatever the holder still has open.
    EXPECT_EQ(read_file(target), "new");
  }
}

// The fields are name, remove, share_delete, hold_ms and done. With deleting shared, a hold of
// 6000 ms is no obstacle, so success must come while the file is still open. Without it, a hold of
// 700 ms ends within the two-second wait and the change goes through, while one of 6000 ms
// outlasts it and the change is refused. The names become part of the test names, so they must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Holds, HeldTargetTest,
    ::testing::Values(
        HeldTarget{"ReplacedWhileSharedForDeleting", false, true, PAST_THE_WAIT_MS, true},
        HeldTarget{"RemovedWhileSharedForDeleting", true, true, PAST_THE_WAIT_MS, true},
        HeldTarget{"ReplacedOnceABriefHoldEnds", false, false, 700, true},
        HeldTarget{"RemovedOnceABriefHoldEnds", true, false, 700, true},
        HeldTarget{"ReplaceRefusedPastTheWait", false, false, PAST_THE_WAIT_MS, false},
        HeldTarget{"RemoveRefusedPastTheWait", true, false, PAST_THE_WAIT_MS, false}),
    [](const auto& held_case) { return std::string(held_case.param.name); });

TEST(PlatformWindowsTest, AReadOnlyFileIsReplacedAndRemoved) {
  TempDir dir;
  write_file(dir / "a", "old");
  write_file(dir / "b", "old");
  write_file(dir / "a.writing", "new");
  for (const char* name : {"a", "b"}) {
    // The attribute goes on the file to be replaced and on the one to be removed; the file that
    // moves in stays writable.
    ASSERT_TRUE(::SetFileAttributesW((dir / name).c_str(), FILE_ATTRIBUTE_READONLY));
  }
  // Both changes are tried before either is judged, so the one skip below covers a refusal of
  // either.
  auto moved = move_replacing(dir / "a.writing", dir / "a");
  auto removed = remove_file(dir / "b");
  if ((!moved || !removed) && under_wine()) {
    GTEST_SKIP() << WINE_HAS_NO_POSIX_SEMANTICS;
  }
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(read_file(dir / "a"), "new");
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_FALSE(fs::exists(dir / "b"));
}

TEST(PlatformWindowsTest, AProgramHeldAgainstWritersCanStillBeStarted) {
  TempDir dir;
  const fs::path game = dir / "Brimhold.exe";
  fs::copy_file(testing::child_program(), game);
  // This handle stays open to the end of the test, so the refused writers and the start of the
  // program all meet it.
  auto held = open_for_reading_refusing_writers(game);
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_FALSE(create_for_writing(game)) << "a writer got in";
  EXPECT_FALSE(open_for_appending(game)) << "a writer got in";
  SpawnRequest request = testing::child_request({"exit", "7"});
  // The request keeps its arguments but runs the held copy instead of the usual child. The exit
  // code 7 then shows that this copy really ran.
  request.program = game;
  auto started = spawn(request);
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_EQ(started->wait().value().code, 7U);
}

TEST(PlatformWindowsTest, NamesWithUnpairedSurrogatesComeBackWhole) {
  struct Case {
    std::wstring wide;
    std::string text;
  };
  // Each case is converted in both directions and must come back unchanged. The pair D83D DE00
  // joins to U+1F600 and takes four bytes. A lone D800 is written in the three-byte form, ED A0
  // 80, and two surrogates in the wrong order are written as two such groups, not joined.
  const Case cases[] = {
      {L"plain", "plain"},
      {L"\u00fc\u20ac", "\xc3\xbc\xe2\x82\xac"},
      {L"\xD83D\xDE00", "\xf0\x9f\x98\x80"},  // a pair: one code point
      {L"a\xD800"
       L"b",
       "a\xed\xa0\x80"
       "b"},                                          // a lone lead
      {L"\xDC00", "\xed\xb0\x80"},                    // a lone trail
      {L"\xDC00\xD800", "\xed\xb0\x80\xed\xa0\x80"},  // trail before lead: no pair
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_from_wide(c.wide), c.text);
    EXPECT_EQ(wide_from_utf8(c.text), c.wide);
  }
  // The byte FF cannot occur in UTF-8, so it turns into U+FFFD and this conversion cannot be
  // reversed. The literals are split because "b" is a hexadecimal digit and would otherwise be
  // read as part of the escape.
  EXPECT_EQ(wide_from_utf8("a\xff"
                           "b"),
            L"a\xFFFD"
            "b");

  // A file of such a name, listed and removed through its folder.
  TempDir dir;
  const std::wstring name = L"stray\xD800.tmp";
  // Made with the system call directly, so the name on disk does not depend on the conversions
  // being tested.
  const HANDLE made = ::CreateFileW((dir.path() / name).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made == INVALID_HANDLE_VALUE && under_wine()) {
    GTEST_SKIP() << "Wine makes no file whose name has an unpaired surrogate (it keeps names "
                    "as UTF-8 on the Linux side): "
                 << windows_error().text();
  }
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  ::CloseHandle(made);
  auto folder = Folder::open(dir.path());
  ASSERT_TRUE(folder);
  auto entries = folder->entries();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1U);
  // Compared in the wide form, which shows that the listing lost nothing of the surrogate. The
  // removal then uses the listed text, so the name has to survive the way back too.
  ASSERT_EQ(wide_from_utf8(entries->front().name), name);
  auto removed = folder->remove_file(entries->front().name);
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_TRUE(*removed);
  EXPECT_TRUE(folder->entries().value().empty());
}

TEST(PlatformWindowsTest, AnOwnedFolderLetsInOnlyThisUserTheSystemAndAdministrators) {
  TempDir dir;
  const fs::path game = dir / "Brimhold";
  auto made = make_owned_folder(game);
  ASSERT_TRUE(made) << made.error().text();
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The list points into the descriptor's memory, so the descriptor may be freed only after the
  // last entry has been read.
  ASSERT_EQ(::GetNamedSecurityInfoW(game.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &list, nullptr, &descriptor),
            ERROR_SUCCESS);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
  // The protected flag means that no entries are inherited from the folder above. Without it the
  // three entries checked below would not be the whole rule.
  if ((control & SE_DACL_PROTECTED) == 0 && under_wine()) {
    ::LocalFree(descriptor);
    GTEST_SKIP() << "Wine keeps no access list a folder is created with (it answers one of its "
                    "own)";
  }
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "inherits from the folder above";
  ASSERT_NE(list, nullptr);
  std::vector<std::string> trustees;
  for (DWORD i = 0; i < list->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(::GetAce(list, i, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // Both inheritance flags are needed: one passes the entry on to files made in the folder, the
    // other to folders.
    EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    wchar_t* text = nullptr;
    // The entry's identifier begins at SidStart and runs on past the declared structure, hence the
    // address. The text it is turned into is allocated by the system and freed in each round.
    ASSERT_TRUE(::ConvertSidToStringSidW(&ace->SidStart, &text));
    trustees.push_back(utf8_from_wide(text));
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  // Asserted before the indexing below, which also fixes the order: the user first, then the
  // system, then the administrators.
  ASSERT_EQ(trustees.size(), 3U);
  EXPECT_EQ(trustees[1], "S-1-5-18");                                // SYSTEM
  EXPECT_EQ(trustees[2], "S-1-5-32-544");                            // Administrators
  // Accounts of a machine or a domain share this beginning; the rest differs from user to user, so
  // only the beginning is compared.
  EXPECT_TRUE(trustees[0].starts_with("S-1-5-21-")) << trustees[0];  // this user
  EXPECT_FALSE(make_owned_folder(game)) << "made over an existing folder";
}

TEST(PlatformWindowsTest, MissingDrivesAndSharesReadAsAbsent) {
  // These codes all say that the place does not exist, be it the file, a folder on the way, the
  // drive, the server or the share.
  for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_DRIVE,
                           ERROR_BAD_NETPATH, ERROR_BAD_NET_NAME}) {
    EXPECT_TRUE(is_missing_error(code)) << code;
  }
  // A drive without its medium comes back with it: an error, not absent.
  for (const DWORD code : {ERROR_NOT_READY, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
    EXPECT_FALSE(is_missing_error(code)) << code;
  }
  // A drive letter that names nothing (a mapped drive that is disconnected).
  for (wchar_t letter = L'Q'; letter >= L'J'; --letter) {
    // Goes down from Q to J and tests the first letter without a root, then returns. The skip at
    // the end is reached only when all eight letters are taken.
    const std::wstring root = std::wstring(1, letter) + L":\\";
    if (::GetDriveTypeW(root.c_str()) != DRIVE_NO_ROOT_DIR) {
      continue;
    }
    auto opened = open_for_reading_if_present(fs::path(root) / "Brimhold" / "prefs.json");
    // The missing drive must come back as a success without a file, not as an error.
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_FALSE(opened->has_value());
    return;
  }
  GTEST_SKIP() << "every drive letter from J to Q is in use";
}

TEST(PlatformWindowsTest, TheFileManagerIsNeverOneOfThisFolder) {
  // An explorer.exe planted in this program's folder and in the current folder runs when the
  // file manager is started by its bare name.
  TempDir dir;
  const fs::path own_folder = current_executable_path().value().parent_path();
  const fs::path planted_here = own_folder / "explorer.exe";
  const fs::path planted_current = dir / "explorer.exe";
  // Overwriting lets the test run again when an earlier run ended before its cleanup.
  fs::copy_file(testing::child_program(), planted_here, fs::copy_options::overwrite_existing);
  fs::copy_file(testing::child_program(), planted_current);
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  auto shown = show_folder(dir.path());
  // Restored before the result is asserted, because a failed assertion leaves the test at once.
  // Windows also refuses to remove a folder that is a process's current one, which would block the
  // cleanup of dir.
  fs::current_path(previous);
  ASSERT_TRUE(shown) << shown.error().text();
  // A planted copy of the test child writes what it was started with beside itself.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(fs::exists(own_folder / "explorer.ran"));
  EXPECT_FALSE(fs::exists(dir / "explorer.ran"));
  std::error_code ignored;
  // The error_code form keeps the cleanup from throwing when a file is absent or still in use.
  fs::remove(planted_here, ignored);
  fs::remove(own_folder / "explorer.ran", ignored);
}

TEST(PlatformWindowsTest, AChildHasNoConsoleAndOnlyTheGivenHandles) {
  TempDir dir;
  write_file(dir / "private", "not for the child");
  // A handle this process lets children inherit, that no spawn names.
  auto other = open_for_reading(dir / "private");
  ASSERT_TRUE(other);
  HANDLE raw = reinterpret_cast<HANDLE>(other->native_handle());
  // Marked inheritable on purpose: the child must still not get it, so spawn has to limit
  // inheritance to the handles it names.
  ASSERT_TRUE(::SetHandleInformation(raw, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));

  auto out = create_for_writing(dir / "out");
  ASSERT_TRUE(out);
  SpawnRequest request;
  request.program = testing::child_program().parent_path() / "console_probe.exe";
  // Handle numbers are counted per process, so the same number could mean something else in the
  // child. The path goes along with it to identify the file.
  const std::string handle_text =
      std::to_string(reinterpret_cast<std::uintptr_t>(raw)) + "=" + path_text(dir / "private");
  // Each argument strains the quoting of a Windows command line: empty, with blanks, with quotes,
  // with backslashes. "C:\\Program Files\\Game\\" needs quotes for its blank, and its last
  // backslash must then be doubled or it would escape the closing quote. The two backslashes in
  // "a\\\\b" stand before no quote and must stay two.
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
  // The child has ended by now, so its output is complete when the file is read below.
  ASSERT_TRUE(status && status->success());
  *out = File();

  std::string expected = "console=none;input=0;handle=absent;";
  // Every argument is followed by a bar, so the empty first one still shows, as a bar straight
  // after "handle=absent;".
  for (const std::string& argument : arguments) {
    expected += argument + "|";
  }
  EXPECT_EQ(read_file(dir / "out"), expected);
}

TEST(PlatformWindowsTest, CrashCodesAreWrittenInHexadecimal) {
  // 3221225477 is 0xc0000005 in decimal. It is larger than a signed 32-bit number can hold, so the
  // code has to be carried unsigned from the child to the text.
  auto child = spawn(testing::child_request({"exit", "3221225477"}));
  ASSERT_TRUE(child);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0xc0000005U);
  EXPECT_EQ(exit_status_text(*status), "exit code: 0xc0000005");
}

TEST(PlatformWindowsTest, ARunningProgramIsFoundByItsPathInAnotherLetterCase) {
  TempDir dir;
  // Resolved first, so that the path compared later differs from the listed one in letter case at
  // most, not through a link or a short name.
  auto folder = canonical_path(dir.path());
  ASSERT_TRUE(folder);
  const fs::path game = *folder / "Brimhold.exe";
  fs::copy_file(testing::child_program(), game);
  SpawnRequest request = testing::child_request({"sleep"});
  // The file on disk is named "Brimhold.exe", but the program is started in capitals. An exact
  // comparison of paths could therefore miss it.
  request.program = *folder / "BRIMHOLD.EXE";
  // The sleeping child must stay alive while the programs are listed.
  testing::RunningChild running(request);
  ASSERT_TRUE(running.started());

  auto programs = running_programs();
  ASSERT_TRUE(programs) << programs.error().text();
  const auto found = std::ranges::find_if(*programs, [&](const RunningProgram& program) {
    return same_name_ignoring_case(program.executable, game);
  });
  ASSERT_NE(found, programs->end());
  // The identity belongs to the file and not to its spelling, so it confirms the match that the
  // path comparison found.
  EXPECT_EQ(found->identity, file_identity(game).value());
}

TEST(PlatformWindowsTest, KnownFoldersAreTheUsersApplicationDataFolders) {
  const char* roaming = std::getenv("APPDATA");
  const char* local = std::getenv("LOCALAPPDATA");
  // Both variables are required, since building a path from a null pointer is not allowed.
  ASSERT_TRUE(roaming != nullptr && local != nullptr);
  EXPECT_EQ(roaming_data_folder().value(), fs::path(roaming));
  EXPECT_EQ(local_data_folder().value(), fs::path(local));
}

TEST(PlatformWindowsTest, EveryExistingFileMayBeStarted) {
  TempDir dir;
  write_file(dir / "notes.txt", "text");
  // Even a text file gets "true", as the answer here rests on the file being there; a missing one
  // is an error, not "false".
  EXPECT_TRUE(may_execute(dir / "notes.txt").value());
  EXPECT_FALSE(may_execute(dir / "missing"));
}

}  // namespace
}  // namespace brimhold::platform
