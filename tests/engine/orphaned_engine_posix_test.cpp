// The engine started by a launcher that ends before the engine has asked to end with it: the
// engine must see that it was orphaned and end by itself, doing nothing. A stand-in launcher
// (a child of the test) spawns the engine as the launcher does, held still by a shell before it
// executes the engine, and ends or stays; the test takes the orphans (a child subreaper) and
// lets the engine go on.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/butler_runner.hpp"
#include "engine/engine_test_support.hpp"
#include "engine/pack/game_tree.hpp"
#include "engine/pack/package_writer.hpp"
#include "harness/temp_dir.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"

namespace brimhold::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Orphaned descendants of this process come to it instead of to init, while this lives.
class TakesOrphans {
 public:
  TakesOrphans() {
    ::prctl(PR_GET_CHILD_SUBREAPER, &before_);
    taken_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  }
  ~TakesOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, before_); }
  TakesOrphans(const TakesOrphans&) = delete;
  TakesOrphans& operator=(const TakesOrphans&) = delete;
  bool taken() const { return taken_; }

 private:
  int before_ = 0;
  bool taken_ = false;
};

// Waits at most `limit` for the child `pid` to end; its wait status, or -1 (then it is killed).
int wait_for_child(pid_t pid, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return status;
    }
    std::this_thread::sleep_for(5ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

struct StandIn {
  pid_t launcher = -1;
  pid_t engine = -1;
};

// Forks the stand-in launcher. It spawns the engine with `arguments` as the launcher does (a
// session of its own, ending with its parent, output to `log`), behind a shell that stops
// itself first and then becomes the engine, or with `behind_shell` runs it as its own child.
// Once the shell is stopped the stand-in ends at once when `stays` is false; otherwise it lets
// the shell go on, waits for it and ends with its exit code.
StandIn start_stand_in(const std::vector<std::string>& arguments, const platform::File& log,
                       bool stays, bool behind_shell) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) {
    return {};
  }
  const pid_t launcher = ::fork();
  if (launcher == 0) {
    ::close(pipe_ends[0]);
    platform::SpawnRequest request;
    request.program = "/bin/sh";
    request.arguments = {
        "-c", behind_shell ? "kill -STOP $$; \"$0\" \"$@\"" : "kill -STOP $$; exec \"$0\" \"$@\"",
        testing::butler_path().string()};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.standard_input = platform::StandardInput::Null;
    request.standard_output = &log;
    request.standard_error = &log;
    request.new_session = true;
    request.end_with_parent = true;
    auto engine = platform::spawn(request);
    const pid_t engine_pid = engine ? engine->id() : -1;
    (void)!::write(pipe_ends[1], &engine_pid, sizeof engine_pid);
    int status = 0;
    if (!engine || ::waitpid(engine_pid, &status, WUNTRACED) != engine_pid || !WIFSTOPPED(status)) {
      ::_exit(100);
    }
    if (!stays) {
      ::_exit(0);
    }
    ::kill(engine_pid, SIGCONT);
    auto ended = engine->wait();
    ::_exit(ended && ended->kind == platform::ExitStatus::Kind::Exited
                ? static_cast<int>(ended->code)
                : 101);
  }
  ::close(pipe_ends[1]);
  StandIn stand_in{launcher, -1};
  if (launcher > 0 && ::read(pipe_ends[0], &stand_in.engine, sizeof stand_in.engine) !=
                          static_cast<ssize_t>(sizeof stand_in.engine)) {
    stand_in.engine = -1;
  }
  ::close(pipe_ends[0]);
  return stand_in;
}

TEST(OrphanedEngineTest, EndsAtOnceWhenItsLauncherEndedBeforeItCouldAsk) {
  const TakesOrphans orphans;
  ASSERT_TRUE(orphans.taken());
  brimhold::testing::TempDir dir;
  testing::make_tree(dir / "src", {{"data/a.bin", testing::noise(200'000, 1), false},
                                   {"Brimhold.exe", testing::noise(5'000, 2), true}});
  fs::create_directories(dir / "old");
  auto tree = scan_game_tree(dir / "src");
  ASSERT_TRUE(tree) << tree.error().text();
  ASSERT_TRUE(write_full_package(*tree, dir / "full.pwr", PackageOptions{}));
  ASSERT_TRUE(write_signature_file(*tree, dir / "full.sig"));

  struct Case {
    const char* name;
    bool launcher_stays;
    // A script between the launcher and the engine, as a stand-in for the engine may be.
    bool behind_shell;
  };
  for (const Case& the : {Case{"launcher alive", true, false}, Case{"launcher gone", false, false},
                          Case{"behind a shell, launcher alive", true, true},
                          Case{"behind a shell, launcher gone", false, true}}) {
    SCOPED_TRACE(the.name);
    const fs::path out = dir / the.name / "out";
    const fs::path log_path = dir / the.name / "butler.log";
    fs::create_directories(log_path.parent_path());
    auto log = platform::create_for_writing(log_path);
    ASSERT_TRUE(log);
    const StandIn stand_in =
        start_stand_in(testing::apply_arguments(dir / the.name / "work", out, dir / "full.sig",
                                                dir / "full.pwr", dir / "old"),
                       *log, the.launcher_stays, the.behind_shell);
    ASSERT_GT(stand_in.launcher, 0);
    ASSERT_GT(stand_in.engine, 0);
    const int launcher_status = wait_for_child(stand_in.launcher, 60s);
    ASSERT_TRUE(WIFEXITED(launcher_status));

    if (the.launcher_stays) {
      // The stand-in saw the engine build the tree.
      EXPECT_EQ(WEXITSTATUS(launcher_status), 0) << brimhold::testing::read_file(log_path);
      EXPECT_EQ(testing::read_tree(out), testing::read_tree(dir / "src"));
      continue;
    }
    ASSERT_EQ(WEXITSTATUS(launcher_status), 0);
    // The stand-in is gone and the held shell is ours now: it goes on, the engine sees that its
    // launcher has gone and ends without a line or a file, and the shell ends with it.
    ::kill(stand_in.engine, SIGCONT);
    const int engine_status = wait_for_child(stand_in.engine, 60s);
    ASSERT_TRUE(WIFEXITED(engine_status)) << "the engine did not end by itself";
    EXPECT_EQ(WEXITSTATUS(engine_status), 1);
    EXPECT_EQ(brimhold::testing::read_file(log_path), "");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(dir / the.name / "work"));
  }
}

}  // namespace
}  // namespace brimhold::engine
