#include "platform/running_programs.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <optional>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace brimhold::platform {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// A copy of sleep started from `path`, killed when the test ends.
class Sleeper {
 public:
  explicit Sleeper(const fs::path& path) {
    fs::copy_file("/bin/sleep", path);
    SpawnRequest request;
    request.program = path;
    request.arguments = {"600"};
    auto started = spawn(request);
    EXPECT_TRUE(started) << started.error().text();
    if (started) {
      process_.emplace(std::move(*started));
    }
  }
  ~Sleeper() {
    if (process_) {
      ::kill(process_->id(), SIGKILL);
      (void)process_->wait();
    }
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;

 private:
  std::optional<Process> process_;
};

std::optional<RunningProgram> find_program(const fs::path& executable) {
  auto programs = running_programs();
  EXPECT_TRUE(programs) << programs.error().text();
  if (!programs) {
    return std::nullopt;
  }
  auto found = std::ranges::find(*programs, executable, &RunningProgram::executable);
  if (found == programs->end()) {
    return std::nullopt;
  }
  return *found;
}

TEST(RunningProgramsTest, ShowsEachProcessWithItsFilesIdentity) {
  TempDir dir;
  const fs::path game = fs::canonical(dir.path()) / "game";
  Sleeper running(game);
  const auto identity = file_identity(game);
  ASSERT_TRUE(identity && *identity);

  const auto self = find_program(fs::canonical("/proc/self/exe"));
  ASSERT_TRUE(self);
  EXPECT_EQ(self->identity, file_identity("/proc/self/exe").value());

  const auto program = find_program(game);
  ASSERT_TRUE(program);
  EXPECT_EQ(program->identity, *identity);

  // Once its name is gone the system shows the old name marked as deleted, and the identity
  // still leads to the file the process runs.
  fs::remove(game);
  EXPECT_FALSE(find_program(game));
  const auto deleted = find_program(game.string() + " (deleted)");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->identity, *identity);
}

TEST(FileIdentityTest, NamesOfOneFileShareItsIdentity) {
  TempDir dir;
  testing::write_file(dir / "file", "x");
  testing::write_file(dir / "copy", "x");
  fs::create_hard_link(dir / "file", dir / "hard-link");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink("loop", dir / "loop");

  const auto file = file_identity(dir / "file");
  ASSERT_TRUE(file && *file);
  EXPECT_EQ(file_identity(dir / "hard-link").value(), *file);
  EXPECT_EQ(file_identity(dir / "link").value(), *file);
  EXPECT_EQ(file_identity(dir / "./file").value(), *file);
  EXPECT_NE(file_identity(dir / "copy").value(), *file);

  // Nothing there: empty. Anything else that stops the look: the system's reason.
  for (const fs::path& missing : {dir / "missing", dir / "no/such/file", dir / "file/below"}) {
    auto found = file_identity(missing);
    ASSERT_TRUE(found) << missing;
    EXPECT_FALSE(*found) << missing;
  }
  auto looping = file_identity(dir / "loop");
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error().text(), "Too many levels of symbolic links");
}

}  // namespace
}  // namespace brimhold::platform
