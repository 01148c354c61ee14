// The installation's records and recovery against what only POSIX systems give a test: folders
// whose permissions refuse even a look (with root's access override given up), and a running
// game ended by a signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "game_trees.hpp"
#include "harness/access_override.hpp"
#include "install/journal.hpp"
#include "install/recovery.hpp"
#include "install/trusted_records.hpp"
#include "platform/process.hpp"
#include "release/signed_release.hpp"

namespace brimhold {
namespace {

using testing::InstallFixture;
using testing::read_file;
using testing::ReleaseBuilder;
using testing::sign_release;
using testing::tree_text;
using testing::unix_now;
using testing::write_file;
using testing::write_game_tree;
namespace fs = std::filesystem;

TEST(JournalTest, AJournalInAFolderThatRefusesALookIsAnErrorNotNone) {
  InstallFixture fixture;
  write_file(fixture.root / "journal.json", "{}");
  fs::permissions(fixture.root, fs::perms::owner_read | fs::perms::owner_write);
  const bool ran = testing::run_without_access_override([&] {
    auto read = read_journal(fixture.context);  // stat: EACCES
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(),
              "Inspect " + (fixture.root / "journal.json").string() + ": Permission denied");
  });
  fs::permissions(fixture.root, fs::perms::owner_all);
  EXPECT_TRUE(ran) << "could not give up the permission override";
}

// A receipt that cannot even be looked at is unavailable, not absent: alone, it must not let
// an older release through.
TEST(CheckTrustedRecordsTest, AReceiptThatCannotBeLookedAtIsUnavailableNotAbsent) {
  InstallFixture fixture;
  const auto envelope = [&](std::uint64_t sequence) {
    return fixture.publisher.envelope(ReleaseBuilder().sequence(sequence).payload());
  };
  write_file(fixture.root / "current/.launcher-receipt.json", envelope(9));
  auto older = read_signed_release(envelope(8), fixture.context.publisher_key, unix_now(), 0);
  ASSERT_TRUE(older) << older.error().text();
  fs::permissions(fixture.root / "current", fs::perms::owner_read | fs::perms::owner_write);
  const bool ran = testing::run_without_access_override([&] {
    auto refused = check_trusted_records(fixture.context, *older);  // stat: EACCES
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "Both trusted release records are unavailable. Restore the installation metadata "
              "or choose a new empty folder");
    auto unreadable = read_receipt(fixture.context, fixture.root / "current");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().text(),
              "Inspect " + (fixture.root / "current/.launcher-receipt.json").string() +
                  ": Permission denied");
  });
  fs::permissions(fixture.root / "current", fs::perms::owner_all);
  EXPECT_TRUE(ran) << "could not give up the permission override";
}

// The game is a real process started from `current` outside the launcher; its file name is
// spelt in lower case by the release, as a publisher may. With the receipt of `current`
// unreadable, the game is still found under that spelling.
TEST(RecoverInstallationTest, ARunningGameStopsThePromotionAndLeavesEverythingInPlace) {
  for (const bool receipt_readable : {true, false}) {
    InstallFixture fixture;
    const std::string program = read_file("/bin/sleep");
    auto old_release = sign_release(
        fixture, ReleaseBuilder("1.0.0").sequence(1).files({{"brimhold.exe", program}}));
    auto new_release = sign_release(fixture, ReleaseBuilder("1.1.0").sequence(2).files(
                                                 {{"brimhold.exe", program}, {"new.pak", "x"}}));
    write_game_tree(fixture.root / "current", old_release);
    write_game_tree(fixture.root / "staging/new", new_release);
    if (!receipt_readable) {
      write_file(fixture.root / "current/.launcher-receipt.json", "{");
    }
    fs::permissions(fixture.root / "current/brimhold.exe", fs::perms::owner_all);
    ASSERT_TRUE(write_journal(fixture.context, journal_for(new_release.release, false, true)));
    const std::string before = tree_text(fixture.root);

    platform::SpawnRequest request;
    request.program = fixture.root / "current/brimhold.exe";
    request.arguments = {"30"};
    request.standard_input = platform::StandardInput::Null;
    auto game = platform::spawn(request);
    ASSERT_TRUE(game) << game.error().text();
    auto recovered = recover_installation(fixture.context);
    ::kill(game->id(), SIGKILL);
    (void)game->wait();

    ASSERT_FALSE(recovered) << receipt_readable;
    EXPECT_EQ(recovered.error().text(), "Close Brimhold before finishing the update");
    EXPECT_EQ(tree_text(fixture.root), before);
    // Once the game has ended, the same promotion completes.
    ASSERT_TRUE(recover_installation(fixture.context));
    EXPECT_TRUE(fs::exists(fixture.root / "current/new.pak"));
    EXPECT_FALSE(fs::exists(fixture.root / "journal.json"));
  }
}

}  // namespace
}  // namespace brimhold
