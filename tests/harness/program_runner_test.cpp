// The child-program runner the other suites start real programs with.

#include "harness/program_runner.hpp"

#include <gtest/gtest.h>

#include "harness/temp_dir.hpp"

namespace brimhold::testing {
namespace {

ProgramOptions shell(const std::string& script) {
  ProgramOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  return options;
}

TEST(ProgramRunner, CapturesOutputAndTheExitCode) {
  const auto run = run_program(shell("echo out; echo one >&2; echo 'last line' >&2; exit 3"));
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.signal, 0);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.out, "out\n");
  EXPECT_EQ(run.err, "one\nlast line\n");
  EXPECT_EQ(run.last_error_line(), "last line");
}

TEST(ProgramRunner, SetsEnvironmentAndWorkingFolder) {
  TempDir dir;
  auto options = shell("printf '%s %s %s' \"$RUNNER_A\" \"$HOME\" \"$(pwd)\"");
  options.env = {{"RUNNER_A", "alpha"}, {"HOME", "/nowhere"}};
  options.cwd = dir.path();
  const auto run = run_program(options);
  // The shell reports the resolved folder, so the expected path is made canonical too; a temporary
  // folder reached through a symbolic link would differ otherwise.
  EXPECT_EQ(run.out, "alpha /nowhere " + std::filesystem::canonical(dir.path()).string());
  // The short form runs in a folder.
  EXPECT_EQ(run_program("/bin/pwd", dir.path(), {}).out,
            std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(ProgramRunner, ReportsTheEndingSignalAndTimeouts) {
  // $$ is the shell's own process id, so the shell dies of the signal instead of exiting, and
  // exit_code keeps its -1.
  auto run = run_program(shell("kill -TERM $$"));
  EXPECT_EQ(run.exit_code, -1);
  EXPECT_EQ(run.signal, SIGTERM);

  auto slow = shell("sleep 30");
  // The limit is far below the 30 seconds of sleep, so the run can end in time only by the SIGKILL
  // of the timeout.
  slow.timeout = 100ms;
  run = run_program(slow);
  EXPECT_TRUE(run.timed_out);
  EXPECT_EQ(run.signal, SIGKILL);

  // A program that cannot be started is an exception, not an outcome with an exit code.
  EXPECT_THROW(run_program("/nonexistent/program", ".", {}), std::runtime_error);
}

TEST(ProgramRunner, StopsABackgroundChildWhenItsOutputShowsAText) {
  for (const bool held : {false, true}) {
    // The loop has no end of its own, so the child is still there to receive the signal in both
    // output modes.
    auto options = shell("i=0; while true; do i=$((i+1)); echo line $i; done");
    options.hold_output = held;
    RunningProgram child(options);
    ASSERT_TRUE(child.wait_for_output("line 50\n")) << held;
    ASSERT_TRUE(child.wait_for_output("line 60\n")) << held;
    const auto run = child.stop(SIGTERM);
    EXPECT_EQ(run.signal, SIGTERM);
    EXPECT_NE(run.out.find("line 60\n"), std::string::npos);
    if (held) {
      // Blocked on a full page, it cannot have run far ahead.
      EXPECT_EQ(run.out.find("line 2000\n"), std::string::npos);
    }
  }
}

TEST(ProgramRunner, StopsABackgroundChildOnceAFileExistsOrAfterADelay) {
  TempDir dir;
  // exec puts sleep in the shell's place under the same process id, so SIGINT reaches the sleeper
  // itself and no grandchild stays behind.
  RunningProgram child(
      shell("sleep 0.05; touch '" + (dir / "ready").string() + "'; exec sleep 30"));
  EXPECT_TRUE(child.wait_for_file(dir / "ready"));
  EXPECT_TRUE(child.running());
  child.send_after(20ms, SIGINT);
  EXPECT_EQ(child.wait().signal, SIGINT);

  // Waits end early when the child does.
  RunningProgram quick(shell("echo done"));
  // The file is never made; the wait has to notice the child's end instead of using up its limit
  // of 120 seconds.
  EXPECT_FALSE(quick.wait_for_file(dir / "never"));
  EXPECT_FALSE(quick.wait_for_output("absent"));
  EXPECT_EQ(quick.wait().out, "done\n");
}

}  // namespace
}  // namespace brimhold::testing
