// The package builder and the engine's apply hold a bounded number of open files, whatever the
// number of files and folders of the game: both run under an open-file limit of 256, far below
// the game's files, on a tree of nested folders.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/butler_runner.hpp"
#include "engine/engine_test_support.hpp"
#include "engine/pack/game_tree.hpp"
#include "engine/pack/package_writer.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold::engine {
namespace {

using testing::FileSpec;

constexpr unsigned OPEN_FILE_LIMIT = 256;
constexpr int GAME_FILES = 20'000;

// Runs `work` in a child process whose open-file limit is OPEN_FILE_LIMIT; its failure text, or
// empty when it succeeded.
std::string in_child_under_limit(const std::function<Status()>& work) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) {
    return "pipe failed";
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    const rlimit limit{OPEN_FILE_LIMIT, OPEN_FILE_LIMIT};
    Status done = ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? work() : fail("setrlimit failed");
    const std::string text = done ? "" : done.error().text();
    (void)!::write(pipe_ends[1], text.data(), text.size());
    ::_exit(done ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && text.empty())) {
    return "the child did not finish";
  }
  return text;
}

// Files in folders three deep, a few hundred to a folder; with `version` > 0 every fifth file
// changed, every tenth gone and some new ones added.
std::vector<FileSpec> nested_game(int version) {
  std::vector<FileSpec> files{{"Brimhold.exe", testing::noise(4000, 1), true}};
  for (int i = 0; i < GAME_FILES; ++i) {
    if (version > 0 && i % 10 == 3) {
      continue;
    }
    const std::string path = "area" + std::to_string(i % 7) + "/set" + std::to_string(i % 13) +
                             "/part" + std::to_string(i / 2000) + "/asset" + std::to_string(i) +
                             ".dat";
    std::string content = "asset " + std::to_string(i) + " " + testing::text(200 + i % 300, i);
    if (version > 0 && i % 5 == 0) {
      content += " changed";
    }
    files.push_back({path, std::move(content)});
  }
  for (int i = 0; version > 0 && i < 500; ++i) {
    files.push_back({"added/asset" + std::to_string(i) + ".dat", testing::text(300, 7 * i)});
  }
  return files;
}

TEST(OpenFileLimit, PackagesOfManyFilesAreBuiltAndAppliedUnderALowLimit) {
  brimhold::testing::TempDir dir;
  const auto old_files = nested_game(0);
  const auto new_files = nested_game(1);
  testing::make_tree(dir / "v1", old_files);
  testing::make_tree(dir / "v2", new_files);
  std::filesystem::create_directories(dir / "empty");

  const std::string built = in_child_under_limit([&]() -> Status {
    auto v1 = scan_game_tree(dir / "v1");
    auto v2 = scan_game_tree(dir / "v2");
    if (!v1 || !v2) {
      return fail(!v1 ? v1.error() : v2.error());
    }
    for (const Status& written :
         {write_full_package(*v1, dir / "full.pwr"), write_signature_file(*v1, dir / "v1.sig"),
          write_patch_package(*v1, *v2, dir / "patch.pwr"),
          write_signature_file(*v2, dir / "v2.sig")}) {
      if (!written) {
        return written;
      }
    }
    return {};
  });
  ASSERT_EQ(built, "");

  // The full package applied from an empty folder, then the patch to the tree it made; the
  // patch copies files of that tree, changes others against it, and removes some.
  const struct {
    const char* name;
    const char* package;
    const char* signature;
    const char* from;
    const std::vector<FileSpec>& files;
  } applies[] = {{"full package", "full.pwr", "v1.sig", "empty", old_files},
                 {"patch", "patch.pwr", "v2.sig", "installed", new_files}};
  for (const auto& apply : applies) {
    SCOPED_TRACE(apply.name);
    brimhold::testing::ProgramOptions butler;
    butler.program = testing::butler_path();
    butler.args = testing::apply_arguments(dir / "work", dir / "out", dir / apply.signature,
                                           dir / apply.package, dir / apply.from);
    butler.open_file_limit = OPEN_FILE_LIMIT;
    const auto applied = brimhold::testing::run_program(butler);
    ASSERT_EQ(applied.exit_code, 0) << applied.err;
    EXPECT_EQ(testing::read_tree(dir / "out"), testing::as_tree(apply.files));
    std::filesystem::remove_all(dir / "installed");
    std::filesystem::rename(dir / "out", dir / "installed");
  }
}

}  // namespace
}  // namespace brimhold::engine
