/*
 * Checks when a remembered file digest may stand in for reading the file again. The first two
 * tests feed DigestMemo made-up file statuses, so that every stamp is exact; the last two use real
 * files and fill the memo through verification. A digest is stored by remember, looked up by find
 * with the file's present status, and carried over a new hard link by confirm_unchanged before the
 * link and an accept call after it. Any other change of status has to make the lookup miss.
 */
#include "storage/digest_memo.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "game_folder.hpp"
#include "platform/file.hpp"
#include "storage/verify.hpp"

namespace brimhold {
namespace {

using testing::GameFile;
using testing::GameFolder;
using testing::write_file;
namespace fs = std::filesystem;

// Reads the status through an open handle. The path may be any name of the file, which the tests
// with a hard link and a moved folder rely on.
platform::FileStatus status_of(const fs::path& path) {
  auto file = platform::open_for_reading(path);
  EXPECT_TRUE(file) << (file ? "" : file.error().text());
  auto status = platform::file_status(*file);
  EXPECT_TRUE(status) << (status ? "" : status.error().text());
  return *status;
}

// The base that the cases alter one field at a time. The change stamp of 2,000 is the one that
// decides how early a hash may begin.
platform::FileStatus sample_status() {
  platform::FileStatus status;
  status.kind = platform::FileKind::Regular;
  status.size = 10;
  status.identity = {7, {42, 0}};
  status.modified_ns = 1'000;
  status.changed_ns = 2'000;
  return status;
}

// A digest is found when three things hold: the hash began late enough after the last change, the
// status was the same before and after it, and it is still the same at the lookup.
TEST(DigestMemoTest, TrustsOnlyAFileThatSettledBeforeItsHashAndIsUnchangedSince) {
  using Change = void (*)(platform::FileStatus&);
  struct Case {
    const char* name;
    std::uint64_t began_ns;
    Change during_hash;  // between the status before and after the hash
    Change later;        // between the hash and the lookup
    bool found;
  };
  const Change none = [](platform::FileStatus&) {};
  // The earliest start that is accepted: 2,000 plus one tick plus 1. One less is refused, since a
  // write within the same clock tick could leave the stamp as it was and go unseen.
  const std::uint64_t settled = sample_status().changed_ns + DigestMemo::CLOCK_TICK_NS + 1;
  const Case cases[] = {
      {"unchanged", settled, none, none, true},
      {"changed in the tick the hash began", settled - 1, none, none, false},
      {"changed while hashed", settled, [](platform::FileStatus& s) { s.changed_ns += 1; }, none,
       false},
      {"changed afterwards", settled, none, [](platform::FileStatus& s) { s.changed_ns += 1; },
       false},
      {"modification time set back", settled, none,
       [](platform::FileStatus& s) { s.modified_ns -= 1; }, false},
      {"other size", settled, none, [](platform::FileStatus& s) { s.size += 1; }, false},
      {"another file", settled, none, [](platform::FileStatus& s) { s.identity.file[0] += 1; },
       false},
  };
  for (const Case& c : cases) {
    DigestMemo memo;
    const platform::FileStatus before = sample_status();
    platform::FileStatus after = before;
    c.during_hash(after);
    memo.remember(before, after, c.began_ns, "digest");
    // The lookup starts from the status after the hash. In the case changed while hashed it
    // therefore equals the later status, and the miss comes from the difference between before and
    // after.
    platform::FileStatus now = after;
    c.later(now);
    EXPECT_EQ(memo.find(now).has_value(), c.found) << c.name;
  }
}

// A file confirmed unchanged before the engine runs is known again after it when only a link
// the engine made can explain its new status.
TEST(DigestMemoTest, KnowsAFileAgainAfterTheEngineLinkedItAndNothingElse) {
  using Change = void (*)(platform::FileStatus&);
  const Change none = [](platform::FileStatus&) {};
  // A new hard link raises the link count and the change stamp, but not the modification time. The
  // stamp goes from 2,000 to 7,000, which lies before the engine's end at 10,000.
  const Change linked = [](platform::FileStatus& s) {
    s.links += 1;
    s.changed_ns += 5'000;
  };
  constexpr std::uint64_t ENGINE_ENDED = 10'000;
  struct Case {
    const char* name;
    Change before_engine;  // between the hash and the confirmation
    bool confirmed;
    Change during_engine;
    std::uint64_t engine_ended_ns;  // 0: the engine has not ended
    bool found;
  };
  const Case cases[] = {
      {"linked by the engine", none, true, linked, ENGINE_ENDED, true},
      {"linked twice", none, true,
       [](platform::FileStatus& s) {
         // The count may rise by more than one, as long as nothing else but the change stamp
         // moves.
         s.links += 2;
         s.changed_ns += 5'000;
       },
       ENGINE_ENDED, true},
      {"not confirmed before the engine ran", none, false, linked, ENGINE_ENDED, false},
      {"changed before the confirmation", [](platform::FileStatus& s) { s.changed_ns += 1; }, true,
       linked, ENGINE_ENDED, false},
      {"the engine has not ended", none, true, linked, 0, false},
      {"changed without a new link", none, true,
       [](platform::FileStatus& s) { s.changed_ns += 5'000; }, ENGINE_ENDED, false},
      {"linked and written", none, true,
       [](platform::FileStatus& s) {
         s.links += 1;
         s.changed_ns += 5'000;
         // A link does not touch the modification time, so this move from 1,000 to 6,000 means
         // that content was written.
         s.modified_ns += 5'000;
       },
       ENGINE_ENDED, false},
      {"linked and resized", none, true,
       [](platform::FileStatus& s) {
         s.links += 1;
         s.changed_ns += 5'000;
         s.size += 1;
       },
       ENGINE_ENDED, false},
      {"changed after the engine ended", none, true,
       [](platform::FileStatus& s) {
         s.links += 1;
         // A stamp equal to the end is already too late: the change has to lie strictly before it.
         s.changed_ns = ENGINE_ENDED;
       },
       ENGINE_ENDED, false},
      {"another file", none, true,
       [](platform::FileStatus& s) {
         s.links += 1;
         s.changed_ns += 5'000;
         s.identity.file[0] += 1;
       },
       ENGINE_ENDED, false},
  };
  // The steps follow a real run: hash, confirm, engine, accept, lookup. Leaving out the
  // confirmation or the acceptance makes the lookup miss.
  for (const Case& c : cases) {
    DigestMemo memo;
    platform::FileStatus status = sample_status();
    status.links = 1;
    // The same status before and after, with the earliest accepted start, so every case begins
    // with a digest that is known.
    memo.remember(status, status, status.changed_ns + DigestMemo::CLOCK_TICK_NS + 1, "digest");
    c.before_engine(status);
    if (c.confirmed) {
      // In the case changed before the confirmation this passes a status that no longer matches
      // the remembered one, so the later link must not bring the digest back.
      memo.confirm_unchanged(status);
    }
    c.during_engine(status);
    if (c.engine_ended_ns != 0) {
      memo.accept_links_made_before(c.engine_ended_ns);
    }
    EXPECT_EQ(memo.find(status).has_value(), c.found) << c.name;
  }
}

// The same with a real hard link, and a write after the engine ended whose modification time
// is set back.
TEST(DigestMemoTest, AHardLinkMadeAfterTheConfirmationKeepsTheDigest) {
  GameFolder game({{"Data/Level1.pak", std::string(3000, 'L')}});
  // Without this wait the hash could begin within a tick of the file's creation; the digest would
  // not be kept and the confirmation below would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  DigestMemo memo;
  ASSERT_TRUE(verify_installed_files(game.folder(), game.files(), nullptr, &memo));
  const fs::path level = game.folder() / "Data" / "Level1.pak";
  ASSERT_TRUE(memo.confirm_unchanged(status_of(level)));
  // Beside the game folder, not in it, and in the same temporary folder, since a hard link cannot
  // cross file systems.
  const fs::path twin = game.root() / "twin.pak";
  fs::create_hard_link(level, twin);
  memo.accept_links_made_until_now();
  // Looked up through the new name: the memo goes by the file's identity, not by its path.
  EXPECT_EQ(memo.find(status_of(twin)), game.files()[0].sha256);

  // Lets the clock move on, so that the write below gets a later change stamp than the one just
  // accepted.
  std::this_thread::sleep_for(std::chrono::nanoseconds(2 * DigestMemo::CLOCK_TICK_NS));
  const auto written = fs::last_write_time(twin);
  write_file(twin, std::string(3000, 'X'));
  // Size and modification time are now as before. Setting the time back itself moves the change
  // stamp, which the lookup has to notice.
  fs::last_write_time(twin, written);
  EXPECT_FALSE(memo.find(status_of(twin)));
}

// Verifying with a memo remembers every file, follows the files when their folder moves, and
// still reads a file whose content changed, even with its size and modification time kept.
TEST(DigestMemoTest, VerificationReadsAgainOnlyWhatChanged) {
  // One worker and several have to give the same results with a shared memo. Each round starts
  // with a new folder and an empty memo.
  for (const std::size_t workers : {std::size_t{1}, std::size_t{3}}) {
    GameFolder game({{"Brimhold.exe", "MZ the game"},
                     {"Data/Level1.pak", std::string(3000, 'L')},
                     {"readme.txt", "Have fun"}});
    // Older than the coarsest clock tick of the file systems' stamps.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    DigestMemo memo;
    ASSERT_TRUE(
        verify_installed_files_with_workers(game.folder(), game.files(), nullptr, workers, &memo));
    const fs::path moved = game.root() / "moved";
    // From here on game.folder() names a path that is gone, so the later calls use moved.
    fs::rename(game.folder(), moved);
    for (const auto& file : game.files()) {
      EXPECT_EQ(memo.find(status_of(moved / file.path)), file.sha256) << file.path;
    }
    EXPECT_TRUE(verify_installed_files_with_workers(moved, game.files(), nullptr, workers, &memo));

    const fs::path level = moved / "Data" / "Level1.pak";
    const auto written = fs::last_write_time(level);
    write_file(level, std::string(3000, 'X'));
    fs::last_write_time(level, written);
    const Status again =
        verify_installed_files_with_workers(moved, game.files(), nullptr, workers, &memo);
    // A digest taken from the memo would have passed here; the failure shows that the file was
    // read again.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "Game file failed its integrity check: Data/Level1.pak");
  }
}

}  // namespace
}  // namespace brimhold
