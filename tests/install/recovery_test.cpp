/*
 * Drives recover_installation over installation folders laid out by hand, one for each point at
 * which an update can have stopped. RecoveryFixture supplies two signed releases; a test writes
 * their trees into staging/new, current or previous, adds the journal, runs recovery and looks at
 * the folder again. One table holds states that must end with the new release committed, the other
 * states in which the folder must stay exactly as it was. The journal is written after the trees,
 * and each row gets a fixture of its own, so no row sees another's leftovers.
 */
#include "install/recovery.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "game_trees.hpp"
#include "install/install_summary.hpp"
#include "install/journal.hpp"

namespace brimhold {
namespace {

using testing::entry_names;
using testing::InstallFixture;
using testing::read_file;
using testing::ReleaseBuilder;
using testing::sign_release;
using testing::SignedTestRelease;
using testing::tree_text;
using testing::write_file;
using testing::write_game_tree;
namespace fs = std::filesystem;

// Compared as the start of the error text, so an error may carry further detail after these words.
constexpr const char* NO_COMMITTED = "No committed installation found during recovery";
constexpr const char* STAGED_MISMATCH = "Staged release does not match the installation journal";
constexpr const char* COMMITTED_MISMATCH =
    "Committed release does not match the installation journal";

// An installed 1.0.0 and an update to 1.1.0 that changes, adds and drops files.
struct RecoveryFixture : InstallFixture {
  // Signed through the fixture itself: the InstallFixture base is complete before these members
  // are initialised, so passing *this here is sound.
  SignedTestRelease old_release = sign_release(
      *this, ReleaseBuilder("1.0.0").sequence(1).files({{"brimhold.exe", "game 1.0"},
                                                        {"data/level1.pak", "level one"},
                                                        {"data/old.pak", "dropped later"}}));
  SignedTestRelease new_release = sign_release(
      *this, ReleaseBuilder("1.1.0").sequence(2).files({{"brimhold.exe", "game 1.1"},
                                                        {"data/level1.pak", "level one, fixed"},
                                                        {"data/level2.pak", "level two"}}));

  // A failed ASSERT leaves only this helper, not the test that called it; the failure is still
  // recorded.
  void write_journal_for(const SignedTestRelease& release, bool promoting) {
    ASSERT_TRUE(write_journal(context, journal_for(release.release, false, promoting)));
  }
  // The caller must first have written the new release's tree to expected-new, which is why that
  // name is in the list of entries. The exact list also proves that the journal, staging and
  // previous are gone.
  void expect_new_release_committed() {
    EXPECT_EQ(tree_text(root / "current"), tree_text(root / "expected-new"));
    EXPECT_EQ(entry_names(root),
              (std::vector<std::string>{"current", "expected-new", "install.json"}));
    EXPECT_EQ(read_file(root / "install.json"), install_summary_text(new_release.release));
  }
};

// Each committed row of the journal's state table, built directly on disk: recovery always ends
// with the new release in `current` and nothing else left over.
TEST(RecoverInstallationTest, EveryPromotingRowCompletesThePromotion) {
  struct Row {
    const char* what;
    bool staged;
    bool current_old;
    bool current_new;
    bool previous_old;
    bool previous_junk;
  };
  // The first move takes current to previous, the second takes staging/new to current. Between the
  // two there is no current at all: the old release is in previous and the new one still in
  // staging. After the second, only previous is left to clear away.
  const std::vector<Row> rows = {
      {"before the first move", true, true, false, false, false},
      {"before the first move, a leftover previous", true, true, false, false, true},
      {"between the two moves", true, false, false, true, false},
      {"after the second move", false, false, true, true, false},
      {"after previous was removed", false, false, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RecoveryFixture fixture;
    write_game_tree(fixture.root / "expected-new", fixture.new_release);
    // The engine's checkpoint and the empty folder stand beside the staged tree, so completing the
    // promotion has to remove all of staging and not just move the new tree out.
    if (row.staged) {
      write_game_tree(fixture.root / "staging/new", fixture.new_release);
      write_file(fixture.root / "staging/work/state", "engine checkpoint");
      fs::create_directories(fixture.root / "staging/empty");
    }
    if (row.current_old) {
      write_game_tree(fixture.root / "current", fixture.old_release);
    }
    if (row.current_new) {
      write_game_tree(fixture.root / "current", fixture.new_release);
    }
    if (row.previous_old) {
      write_game_tree(fixture.root / "previous", fixture.old_release);
    }
    // A non-empty previous occupies the place the old release has to move to, so it must be
    // cleared before the first move.
    if (row.previous_junk) {
      write_file(fixture.root / "previous/stale/file", "left by an older crash");
    }
    fixture.write_journal_for(fixture.new_release, true);

    auto recovered = recover_installation(fixture.context);
    ASSERT_TRUE(recovered) << recovered.error().text();
    fixture.expect_new_release_committed();

    // Done is done: a second recovery finds nothing to do.
    ASSERT_TRUE(recover_installation(fixture.context));
    fixture.expect_new_release_committed();
  }
}

// Rows where recovery must do nothing at all, and rows where it must stop and leave every entry
// (the journal above all) as it was.
TEST(RecoverInstallationTest, RowsThatChangeNothing) {
  struct Row {
    const char* what;
    std::optional<bool> promoting;  // empty: no journal
    bool staged_new;
    bool staged_old;
    bool staged_damaged;
    bool staged_without_receipt;
    bool current_old;
    bool current_new_damaged;
    std::string error;  // empty: succeeds
  };
  // With promoting set, a staged tree is checked against the journal first, even when current
  // holds the old release. Without a staged tree, current itself must be the journal's release:
  // the old 1.0.0 there gives the committed mismatch, and no current at all gives the "no
  // committed installation" error. With no journal, or with promoting false, even a complete
  // staged tree is left where it is.
  const std::vector<Row> rows = {
      {"no journal", std::nullopt, true, false, false, false, true, false, ""},
      {"still staging", false, true, false, false, false, true, false, ""},
      {"nothing to commit", true, false, false, false, false, false, false, NO_COMMITTED},
      {"staged tree of another release", true, false, true, false, false, true, false,
       STAGED_MISMATCH},
      {"staged tree damaged", true, true, false, true, false, true, false,
       "Game file failed its integrity check: data/level2.pak"},
      {"staged tree without receipt", true, false, false, false, true, true, false,
       "Installation receipt is missing"},
      {"committed tree of another release", true, false, false, false, false, true, false,
       COMMITTED_MISMATCH},
      {"committed tree damaged", true, false, false, false, false, false, true,
       "Missing game file: data/level2.pak"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RecoveryFixture fixture;
    // The damaged row starts from a complete tree, and the row without a receipt differs from a
    // good one only in that receipt, so each error has a single cause.
    if (row.staged_new || row.staged_damaged || row.staged_without_receipt) {
      write_game_tree(fixture.root / "staging/new", fixture.new_release,
                      !row.staged_without_receipt);
    }
    if (row.staged_old) {
      write_game_tree(fixture.root / "staging/new", fixture.old_release);
    }
    // "level 2!!" is nine bytes, just like the "level two" it replaces, so the file's size cannot
    // give the damage away; only its content can.
    if (row.staged_damaged) {
      write_file(fixture.root / "staging/new/data/level2.pak", "level 2!!");
    }
    if (row.current_old) {
      write_game_tree(fixture.root / "current", fixture.old_release);
    }
    if (row.current_new_damaged) {
      write_game_tree(fixture.root / "current", fixture.new_release);
      fs::remove(fixture.root / "current/data/level2.pak");
    }
    if (row.promoting) {
      fixture.write_journal_for(fixture.new_release, *row.promoting);
    }
    // Taken after the journal is written, so the comparison at the end covers the journal as well
    // as the trees.
    const std::string before = tree_text(fixture.root);

    auto recovered = recover_installation(fixture.context);
    // An empty prefix would match any error text, so rows expected to succeed need a branch of
    // their own.
    if (row.error.empty()) {
      EXPECT_TRUE(recovered) << recovered.error().text();
    } else {
      ASSERT_FALSE(recovered);
      EXPECT_TRUE(recovered.error().text().starts_with(row.error)) << recovered.error().text();
    }
    EXPECT_EQ(tree_text(fixture.root), before);
  }
}

// The second refusal shows that the first neither deleted nor repaired the journal. Once the file
// is removed by hand, the same folder counts as having no journal and recovery succeeds.
TEST(RecoverInstallationTest, AnInvalidJournalBlocksRecoveryUntilRemoved) {
  RecoveryFixture fixture;
  write_game_tree(fixture.root / "current", fixture.old_release);
  write_file(fixture.root / "journal.json", "{\"sequence\":2,\"promoting\":true}");
  EXPECT_FALSE(recover_installation(fixture.context));
  EXPECT_FALSE(recover_installation(fixture.context));
  fs::remove(fixture.root / "journal.json");
  EXPECT_TRUE(recover_installation(fixture.context));
}

}  // namespace
}  // namespace brimhold
