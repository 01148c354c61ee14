#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file.hpp"
#include "support/temp_dir.hpp"

namespace brimhold::platform {
namespace {

using testing::read_file;
using testing::TempDir;
namespace fs = std::filesystem;

SpawnRequest shell(std::string script) {
  SpawnRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", std::move(script)};
  return request;
}

TEST(ExitStatusTextTest, WordsExitsAndSignals) {
  struct Case {
    ExitStatus status;
    std::string text;
  };
  const Case cases[] = {
      {{ExitStatus::Kind::Exited, 0}, "exit code: 0"},
      {{ExitStatus::Kind::Exited, 2}, "exit code: 2"},
      {{ExitStatus::Kind::Exited, 3221225477U}, "exit code: 0xc0000005"},
      {{ExitStatus::Kind::Exited, 0x7fffffffU}, "exit code: 2147483647"},
      {{ExitStatus::Kind::Signaled, 9}, "signal: 9 (SIGKILL)"},
      {{ExitStatus::Kind::Signaled, 11}, "signal: 11 (SIGSEGV)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exit_status_text(c.status), c.text);
  }
}

TEST(ProcessTest, ReportsExitCodesAndSignals) {
  auto exited = spawn(shell("exit 3"));
  ASSERT_TRUE(exited);
  auto status = exited->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Exited, 3}));
  EXPECT_FALSE(status->success());

  auto killed = spawn(shell("kill -SEGV $$"));
  ASSERT_TRUE(killed);
  status = killed->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(exit_status_text(*status), "signal: 11 (SIGSEGV)");

  auto fine = spawn(shell("exit 0"));
  ASSERT_TRUE(fine);
  EXPECT_TRUE(fine->wait()->success());
}

TEST(ProcessTest, RedirectsOutputReadsNothingAndRunsInTheGivenFolder) {
  TempDir dir;
  fs::create_directory(dir / "work");
  auto log = create_for_writing(dir / "run.log");
  ASSERT_TRUE(log);
  auto second = log->duplicate();
  ASSERT_TRUE(second);

  SpawnRequest request = shell("cat; echo \"in $(pwd)\"; echo to-stderr >&2; printf '%s|' \"$@\"");
  request.arguments.insert(request.arguments.end(), {"sh", "one arg", "two"});
  request.working_directory = dir / "work";
  request.standard_input = StandardInput::Null;
  request.standard_output = &*log;
  request.standard_error = &*second;
  auto child = spawn(request);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait()->success());
  *log = File();
  *second = File();

  EXPECT_EQ(read_file(dir / "run.log"),
            "in " + fs::canonical(dir / "work").string() + "\nto-stderr\none arg|two|");
}

TEST(ProcessTest, NewSessionLeavesOurs) {
  TempDir dir;
  auto out = create_for_writing(dir / "ids");
  ASSERT_TRUE(out);
  // Field 6 of /proc/<pid>/stat is the session id; "(sh)" holds no blank.
  SpawnRequest request = shell(
      "read pid comm state ppid pgrp session rest < /proc/$$/stat; "
      "echo \"$pid $session\"");
  request.new_session = true;
  request.standard_output = &*out;
  auto child = spawn(request);
  ASSERT_TRUE(child);
  const int pid = child->id();
  ASSERT_TRUE(child->wait()->success());
  EXPECT_EQ(read_file(dir / "ids"), std::to_string(pid) + " " + std::to_string(pid) + "\n");
}

TEST(ProcessTest, AProgramThatCannotStartFailsWithTheSystemReason) {
  TempDir dir;
  SpawnRequest request;
  request.program = dir / "missing";
  auto missing = spawn(request);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory");

  request = shell("exit 0");
  request.working_directory = dir / "missing-folder";
  auto bad_folder = spawn(request);
  ASSERT_FALSE(bad_folder);
  EXPECT_EQ(bad_folder.error().text(), "No such file or directory");
}

TEST(ProcessTest, DetachedProgramRunsOnItsOwn) {
  TempDir dir;
  const auto pipe_path = dir / "done";
  ASSERT_EQ(::mkfifo(pipe_path.c_str(), 0600), 0);
  ASSERT_TRUE(spawn_detached(shell("echo finished > '" + pipe_path.string() + "'")));
  // Opening the pipe waits for the detached writer.
  EXPECT_EQ(read_file(pipe_path), "finished\n");
}

}  // namespace
}  // namespace brimhold::platform
