/*
 * Tests the channel with two threads sending at once, and then ProgressSink on top of it,
 * including what both do after the receiver has been destroyed.
 */
#include "support/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/progress.hpp"

namespace brimhold {
namespace {

TEST(ChannelTest, DeliversInOrderFromManySenders) {
  auto [sender, receiver] = Channel<int>::make();
  std::thread a([s = sender] {
    for (int i = 0; i < 1000; ++i) s.send(i);
  });
  std::thread b([s = sender] {
    for (int i = 0; i < 1000; ++i) s.send(-i);
  });
  a.join();
  b.join();
  int positives = 0, last_positive = -1;
  // Both senders have been joined, so everything is already queued and the first empty result
  // means the channel is drained.
  while (auto value = receiver.try_receive()) {
    // Zero and the other thread's values are skipped, leaving 1 to 999 from the first sender: 999
    // values that must still rise.
    if (*value > 0) {
      EXPECT_GT(*value, last_positive);
      last_positive = *value;
      ++positives;
    }
  }
  EXPECT_EQ(positives, 999);
}

TEST(ChannelTest, SendFailsQuietlyOnceTheReceiverIsGone) {
  auto [sender, receiver] = Channel<ProgressUpdate>::make();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  ProgressSink sink(sender, flag);
  sink.report(ProgressStage::Verifying, 1, 2, "Verifying game files");
  auto update = receiver.try_receive();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->stage, ProgressStage::Verifying);
  EXPECT_EQ(update->done, 1u);
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(ProgressUpdate{}));
  sink.report(ProgressStage::Verifying, 2, 2, "ignored");  // must not block or throw
  EXPECT_FALSE(sink.paused());
  // The sink shares this flag, so a change made after its construction must show through paused().
  flag->store(true);
  EXPECT_TRUE(sink.paused());
}

}  // namespace
}  // namespace brimhold
