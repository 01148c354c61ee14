/*
 * Checks spawning with a helper program built for the tests, so no shell is needed. A test fills
 * in a SpawnRequest, spawns it and waits, then looks at the status or at the text the helper wrote
 * to a redirected file. A program that cannot start has to show as an error from spawn itself, in
 * the system's own words.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <string>

#include "harness/system_texts.hpp"
#include "harness/temp_dir.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "platform/process_group.hpp"
#include "platform/test_child.hpp"

namespace brimhold::platform {
namespace {

using brimhold::testing::read_file;
using brimhold::testing::system_texts;
using brimhold::testing::TempDir;
using testing::child_request;
namespace fs = std::filesystem;

TEST(ExitStatusTextTest, WordsExits) {
  struct Case {
    ExitStatus status;
    std::string text;
  };
  // Codes with the top bit set are worded in hexadecimal, smaller ones in decimal: 3221225477
  // becomes 0xc0000005, while 0x7fffffff, one below 0x80000000, stays 2147483647.
  const Case cases[] = {
      {{ExitStatus::Kind::Exited, 0}, "exit code: 0"},
      {{ExitStatus::Kind::Exited, 2}, "exit code: 2"},
      {{ExitStatus::Kind::Exited, 3221225477U}, "exit code: 0xc0000005"},
      {{ExitStatus::Kind::Exited, 0x80000000U}, "exit code: 0x80000000"},
      {{ExitStatus::Kind::Exited, 0x7fffffffU}, "exit code: 2147483647"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exit_status_text(c.status), c.text);
  }
}

TEST(ProcessTest, ReportsExitCodes) {
  for (const std::uint32_t code : {0U, 3U, 64U}) {
    auto child = spawn(child_request({"exit", std::to_string(code)}));
    ASSERT_TRUE(child) << child.error().text();
    auto status = child->wait();
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Exited, code}));
    EXPECT_EQ(status->success(), code == 0);
  }
}

TEST(ProcessTest, RedirectsOutputReadsNothingAndRunsInTheGivenFolder) {
  TempDir dir;
  fs::create_directory(dir / "work");
  auto log = create_for_writing(dir / "run.log");
  ASSERT_TRUE(log);
  // The second handle sends standard error to the same log, which is why the expected text ends in
  // "to-stderr".
  auto second = log->duplicate();
  ASSERT_TRUE(second);

  // The empty argument and the one with a quote and a trailing backslash must arrive unchanged.
  // The log puts "|" after an argument, so the empty one shows as "||".
  SpawnRequest request = child_request({"report", "one arg", "two", "", "quote \" and \\"});
  request.working_directory = dir / "work";
  request.standard_output = &*log;
  request.standard_error = &*second;
  auto child = spawn(request);
  ASSERT_TRUE(child) << child.error().text();
  ASSERT_TRUE(child->wait()->success());
  *log = File();
  *second = File();

  auto work = canonical_path(dir / "work");
  ASSERT_TRUE(work);
  EXPECT_EQ(read_file(dir / "run.log"),
            "in " + path_text(*work) + ";read 0;one arg|two||quote \" and \\|to-stderr");
}

TEST(ProcessTest, EndingAGroupEndsItsLeader) {
  SpawnRequest request = child_request({"sleep"});
  request.new_session = true;
  auto child = spawn(request);
  ASSERT_TRUE(child) << child.error().text();
  // The child's id stands for its group here, which is why the request asks for a new session.
  end_process_group(child->id());
  auto status = child->wait();
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_FALSE(status->success());
}

TEST(ProcessTest, AProgramThatCannotStartFailsWithTheSystemReason) {
  TempDir dir;
  SpawnRequest request;
  request.program = dir / "missing";
  auto missing = spawn(request);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), system_texts().no_such_file);

  request = child_request({"exit", "0"});
  request.working_directory = dir / "missing-folder";
  auto bad_folder = spawn(request);
  ASSERT_FALSE(bad_folder);
  EXPECT_EQ(bad_folder.error().text(), system_texts().no_working_folder);
}

TEST(ProcessTest, DetachedProgramRunsOnItsOwn) {
  TempDir dir;
  auto out = create_for_writing(dir / "out");
  ASSERT_TRUE(out);
  SpawnRequest request = child_request({"report", "detached"});
  request.standard_output = &*out;
  request.standard_error = &*out;
  ASSERT_TRUE(spawn_detached(request));
  // The test has no process to wait for after a detached start, so it polls the file until the
  // text appears.
  EXPECT_NE(testing::wait_for_text(dir / "out", "detached|").find("detached|"), std::string::npos);
}

}  // namespace
}  // namespace brimhold::platform
