/*
 * Builds requests for the helper program beside the test executable and keeps a started one under
 * control. RunningChild spawns it on construction and ends it on destruction, or earlier through
 * end.
 */
#include "platform/test_child.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "harness/temp_dir.hpp"
#include "platform/known_folders.hpp"
#include "platform/process_group.hpp"

namespace brimhold::platform::testing {

std::filesystem::path child_program() {
  auto self = current_executable_path();
  EXPECT_TRUE(self) << self.error().text();
  return self ? self->parent_path() / PLATFORM_TEST_CHILD : std::filesystem::path();
}

SpawnRequest child_request(std::vector<std::string> arguments) {
  SpawnRequest request;
  request.program = child_program();
  request.arguments = std::move(arguments);
  request.standard_input = StandardInput::Null;
  return request;
}

RunningChild::RunningChild(SpawnRequest request) {
  // The child must lead its own group, because end addresses that group by the child's id.
  request.new_session = true;
  auto started = spawn(request);
  EXPECT_TRUE(started) << started.error().text();
  if (started) {
    process_.emplace(std::move(*started));
  }
}

RunningChild::~RunningChild() {
  end();
}

void RunningChild::end() {
  if (process_) {
    end_process_group(process_->id());
    (void)process_->wait();
    // Clearing the process makes a second call do nothing, such as the destructor's after an
    // explicit end.
    process_.reset();
  }
}

std::string wait_for_text(const std::filesystem::path& path, const std::string& text) {
  std::string content;
  // 6000 tries with 10 ms between them make about 60 seconds.
  for (int i = 0; i < 6000; ++i) {
    content = brimhold::testing::read_file(path);
    if (content.find(text) != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return content;
}

}  // namespace brimhold::platform::testing
