#include "storage/parallel_verify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "game_folder.hpp"
#include "storage/managed_files.hpp"
#include "storage/verify.hpp"
#include "test_sink.hpp"

namespace brimhold {
namespace {

using testing::GameFile;
using testing::GameFolder;
using testing::TestSink;
using testing::write_file;
namespace fs = std::filesystem;

std::string text_of(const Status& status) {
  return status ? "" : status.error().text();
}

// Content that differs from chunk to chunk, made quickly.
std::string big_content(std::size_t bytes) {
  std::string content;
  content.reserve(bytes);
  for (std::size_t block = 0; content.size() < bytes; ++block) {
    content.append(std::min<std::size_t>(4096, bytes - content.size()),
                   static_cast<char>('a' + block % 26));
  }
  return content;
}

std::string damaged(std::string content) {
  content.back() = static_cast<char>(content.back() ^ 1);
  return content;
}

TEST(ParallelVerifyTest, TheFirstFailureInTheReleasesOrderWinsEvenWhenALaterOneIsFoundFirst) {
  // The largest file is hashed first; the small damaged files behind it in the list are found
  // long before it is done, yet its own damage is what must be reported.
  const std::string big = big_content(8 * HASH_BUFFER_BYTES);
  GameFolder game(
      {{"Brimhold.exe", big}, {"a.dat", "alpha"}, {"b.dat", "bravo"}, {"c.dat", "charlie"}});
  write_file(game.folder() / "Brimhold.exe", damaged(big));
  write_file(game.folder() / "b.dat", "bravO");
  fs::remove(game.folder() / "c.dat");
  for (std::size_t workers : {2U, 4U}) {
    EXPECT_EQ(
        text_of(verify_installed_files_with_workers(game.folder(), game.files(), nullptr, workers)),
        "Game file failed its integrity check: Brimhold.exe")
        << workers;
  }

  write_file(game.folder() / "Brimhold.exe", big);
  for (std::size_t workers : {2U, 4U}) {
    EXPECT_EQ(
        text_of(verify_installed_files_with_workers(game.folder(), game.files(), nullptr, workers)),
        "Game file failed its integrity check: b.dat")
        << workers;
  }
}

TEST(ParallelVerifyTest, ProgressRisesInTheReleasesOrderAndStopsBeforeTheFailure) {
  std::vector<GameFile> files;
  for (int i = 0; i < 30; ++i) {
    files.push_back({"f" + std::to_string(i), std::string(static_cast<std::size_t>(i * 997), 'x')});
  }
  files[12].content = big_content(5 * HASH_BUFFER_BYTES + 3);
  GameFolder game(files);
  std::vector<std::uint64_t> expected_done;
  std::uint64_t total = 0;
  for (const auto& file : game.files()) {
    total += file.bytes;
    expected_done.push_back(total);
  }

  TestSink sink;
  ASSERT_EQ(
      text_of(verify_installed_files_with_workers(game.folder(), game.files(), sink.get(), 3)), "");
  auto updates = sink.updates();
  ASSERT_EQ(updates.size(), files.size());
  for (std::size_t i = 0; i < updates.size(); ++i) {
    EXPECT_EQ(updates[i].done, expected_done[i]) << i;
    EXPECT_EQ(updates[i].total, total);
  }

  write_file(game.folder() / "f20", damaged(files[20].content));
  EXPECT_EQ(
      text_of(verify_installed_files_with_workers(game.folder(), game.files(), sink.get(), 3)),
      "Game file failed its integrity check: f20");
  updates = sink.updates();
  ASSERT_EQ(updates.size(), 20U);
  EXPECT_EQ(updates.back().done, expected_done[19]);
}

TEST(ParallelVerifyTest, APauseStopsEveryWorkerWithinOneChunk) {
  // The big file alone needs 33 looks at the pause request (one before each of its 32 chunks
  // and one before the read that finds the end); the request turns true at the tenth look.
  GameFolder game({{"a.dat", "alpha"}, {"Brimhold.exe", ""}, {"b.dat", "bravo"}});
  // A sparse file: quick to make and to remove, read like any other.
  fs::resize_file(game.folder() / "Brimhold.exe", 32 * HASH_BUFFER_BYTES);
  game.files()[1].bytes = 32 * HASH_BUFFER_BYTES;
  constexpr int TURNS_AT = 10;
  std::atomic<int> looks = 0;
  const StopCheck pause_requested = [&] { return looks.fetch_add(1) + 1 >= TURNS_AT; };

  TestSink sink;
  auto stopped =
      verify_files_in_parallel(game.folder(), game.files(), sink.get(), 2, pause_requested);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is_paused());
  // After the turn, every thread stops at its next look: a few more looks in all, far fewer
  // than the big file's remaining chunks.
  EXPECT_LT(looks.load(), TURNS_AT + 16);
  for (const auto& update : sink.updates()) {
    EXPECT_LT(update.done, game.files()[1].bytes);
  }
}

}  // namespace
}  // namespace brimhold
