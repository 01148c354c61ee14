/*
 * Runs small shell scripts as child processes to check spawning on POSIX systems: how a death by
 * signal is worded, how a bare program name is found, and what a new session and a detached start
 * do. Results come back through the wait status, or through a file or named pipe in a temporary
 * folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "harness/temp_dir.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"

namespace brimhold::platform {
namespace {

using brimhold::testing::read_file;
using brimhold::testing::TempDir;

SpawnRequest shell(std::string script) {
  SpawnRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", std::move(script)};
  return request;
}

TEST(ProcessPosixTest, WordsSignals) {
  EXPECT_EQ(exit_status_text({ExitStatus::Kind::Signaled, 9}), "signal: 9 (SIGKILL)");
  EXPECT_EQ(exit_status_text({ExitStatus::Kind::Signaled, 11}), "signal: 11 (SIGSEGV)");

  // $$ is the shell's own pid, so the child dies of signal 11 and has no exit code to report.
  auto killed = spawn(shell("kill -SEGV $$"));
  ASSERT_TRUE(killed);
  auto status = killed->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Signaled, 11}));
}

TEST(ProcessPosixTest, ABareNameIsLookedUpOnThePath) {
  SpawnRequest request;
  request.program = "sh";
  request.arguments = {"-c", "exit 4"};
  auto child = spawn(request);
  ASSERT_TRUE(child) << child.error().text();
  EXPECT_EQ(child->wait()->code, 4U);
}

TEST(ProcessPosixTest, NewSessionLeavesOurs) {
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
  // A session has the pid of the process that created it as its id, so equal numbers mean the
  // child leads its own session.
  EXPECT_EQ(read_file(dir / "ids"), std::to_string(pid) + " " + std::to_string(pid) + "\n");
}

TEST(ProcessPosixTest, DetachedProgramOutlivesItsOwner) {
  TempDir dir;
  const auto pipe_path = dir / "done";
  // The pipe must exist before the writer starts, or the shell's redirection would create a plain
  // file and the read would not wait.
  ASSERT_EQ(::mkfifo(pipe_path.c_str(), 0600), 0);
  ASSERT_TRUE(spawn_detached(shell("echo finished > '" + pipe_path.string() + "'")));
  // Opening the pipe waits for the detached writer.
  EXPECT_EQ(read_file(pipe_path), "finished\n");
}

}  // namespace
}  // namespace brimhold::platform
