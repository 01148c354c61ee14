/*
 * Checks that the running executable's path is absolute, exists and names this test binary, by
 * stem so that an extension makes no difference.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

namespace brimhold::platform {
namespace {

TEST(KnownFoldersTest, CurrentExecutableIsThisTestProgram) {
  auto path = current_executable_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->stem(), "platform_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(*path));
}

}  // namespace
}  // namespace brimhold::platform
