/*
 * Checks how errors gather context, outermost first, and that with_context leaves both successes
 * and pauses as they were.
 */
#include "support/error.hpp"

#include <gtest/gtest.h>

namespace brimhold {
namespace {

TEST(ErrorTest, ContextGoesInFrontAndTextJoinsTheChain) {
  // Each call adds in front, so the last one, "Install", becomes the message and the original
  // cause ends the chain.
  Error error = Error("No such file or directory").context("Read /x").context("Install");
  EXPECT_EQ(error.chain(), (std::vector<std::string>{"Install", "Read /x", "No such file or directory"}));
  EXPECT_EQ(error.text(), "Install: Read /x: No such file or directory");
  EXPECT_EQ(error.message(), "Install");
  EXPECT_FALSE(error.is_paused());
}

TEST(ErrorTest, PauseIsNeverWrapped) {
  Result<int> result = with_context<int>(paused(), "Verify installed files");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_paused());
  // The text must lack "Verify installed files", which shows that the context was dropped for a
  // pause.
  EXPECT_EQ(result.error().text(), "Paused. Reopen the launcher to resume.");
}

TEST(ErrorTest, WithContextPassesSuccessThrough) {
  Result<int> result = with_context<int>(7, "Never shown");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 7);
}

}  // namespace
}  // namespace brimhold
