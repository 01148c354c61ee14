// Game launches against what only Windows shows a test: a game ended from outside with an exit
// code of the ender's choice, and the handles a running game holds, read through the game's own
// handle table.
#include "platform/win32/windows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness/end_process.hpp"
#include "install/game_launch.hpp"
#include "install_fixture.hpp"
#include "installed_game.hpp"
#include "platform/file.hpp"
#include "platform/file_identity.hpp"
#include "platform/win32/handle_identity.hpp"
#include "platform/win32/unique_handle.hpp"

namespace brimhold {
namespace {

using platform::FileIdentity;
using platform::UniqueHandle;
using testing::end_process;
using testing::install_game;
using testing::InstallFixture;
using testing::lock_is_free;
namespace fs = std::filesystem;

// Handle values of a young process stay far below this: the system hands out the lowest free
// value, and inherited handles keep the values they have in the launcher.
constexpr std::uintptr_t HANDLE_VALUES_SEEN = 0x10000;

// A game ended by the task manager ends with code 1, one closed with its console with
// 0xc000013a; the player is told the code, the large one in hexadecimal.
TEST(GameLaunchTest, AGameEndedFromOutsideIsReportedWithItsExitCode) {
  struct Case {
    std::uint32_t code;
    const char* message;
  };
  const Case cases[] = {
      {1, "Brimhold exited with exit code: 1."},
      {0xc000013aU, "Brimhold exited with exit code: 0xc000013a."},
  };
  for (const Case& c : cases) {
    InstallFixture fixture;
    install_game(fixture, "run");
    auto session = launch_game(fixture.context);
    ASSERT_TRUE(session) << session.error().text();
    ASSERT_TRUE(end_process(session->process_id().value(), c.code));
    auto status = wait_for_exit(*session);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(*status, (platform::ExitStatus{platform::ExitStatus::Kind::Exited, c.code}));
    EXPECT_EQ(game_exit_message(*status), c.message);
    EXPECT_TRUE(lock_is_free(fixture));
  }
}

// The identity of what the open handle leads to: read from the handle, or, where the handle's
// access does not allow that (a working folder's handle may only be passed through), by the
// path the system gives for the handle.
std::optional<FileIdentity> identity_behind(HANDLE handle) {
  if (auto identity = platform::identity_of_handle(handle)) {
    return identity;
  }
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length =
      ::GetFinalPathNameByHandleW(handle, path.data(), MAX_PATH, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= MAX_PATH) {
    return std::nullopt;
  }
  path.resize(length);
  auto identity = platform::file_identity(path);
  return identity ? *identity : std::nullopt;
}

// The files and folders the handles of `process` lead to, as far as they are files on a disk.
std::vector<FileIdentity> open_files_of(HANDLE process) {
  std::vector<FileIdentity> files;
  const HANDLE self = ::GetCurrentProcess();
  for (std::uintptr_t value = 4; value < HANDLE_VALUES_SEEN; value += 4) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(process, reinterpret_cast<HANDLE>(value), self, &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
      continue;
    }
    const UniqueHandle held(copy);
    if (::GetFileType(copy) != FILE_TYPE_DISK) {
      continue;
    }
    if (auto identity = identity_behind(copy)) {
      files.push_back(*identity);
    }
  }
  return files;
}

// The game gets no handle of the launcher's: not the lock (which would keep the installation
// locked after the launcher let it go), nor any other file of the installation, not even one the
// launcher's process lets children inherit. Its one handle into the installation is that of its
// working folder, `current`, which every Windows process holds.
TEST(GameLaunchTest, TheGameInheritsNoHandleOfTheLauncher) {
  InstallFixture fixture;
  install_game(fixture, "run");
  // A launcher-owned file open in this process while the game starts, marked for inheritance.
  auto held = platform::open_for_reading(fixture.root / "current/.launcher-receipt.json");
  ASSERT_TRUE(held) << held.error().text();
  const auto held_value = static_cast<std::uintptr_t>(held->native_handle());
  ASSERT_LT(held_value, HANDLE_VALUES_SEEN);
  ASSERT_TRUE(::SetHandleInformation(reinterpret_cast<HANDLE>(held_value), HANDLE_FLAG_INHERIT,
                                     HANDLE_FLAG_INHERIT));

  auto session = launch_game(fixture.context);
  ASSERT_TRUE(session) << session.error().text();
  const int pid = session->process_id().value();
  std::vector<FileIdentity> open_files;
  {
    const UniqueHandle game(::OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(pid)));
    EXPECT_TRUE(game) << "OpenProcess: " << ::GetLastError();
    if (game) {
      open_files = open_files_of(game.get());
    }
  }
  ASSERT_TRUE(end_process(pid));
  ASSERT_TRUE(wait_for_exit(*session));

  const FileIdentity current = platform::file_identity(fixture.root / "current").value().value();
  const auto holds = [&](const FileIdentity& file) {
    return std::ranges::find(open_files, file) != open_files.end();
  };
  EXPECT_TRUE(holds(current)) << "the game's working folder is not among its handles";
  for (const auto& entry : fs::recursive_directory_iterator(fixture.root)) {
    const std::optional<FileIdentity> file = platform::file_identity(entry.path()).value();
    if (file && *file != current) {
      EXPECT_FALSE(holds(*file)) << "the game holds " << entry.path();
    }
  }
}

}  // namespace
}  // namespace brimhold
