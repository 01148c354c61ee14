/*
 * Puts a root folder into a given condition, calls read_installation_state on it and compares the
 * answer. There are four outcomes: a default state for nothing installed, the release named by a
 * valid receipt, a state that asks for repair, and an error for a folder that can't be used.
 * Several tests also look at the folder afterwards, since reading the state must not write to it.
 */
#include "install/installation_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "install_fixture.hpp"
#include "storage/installation_layout.hpp"

namespace brimhold {
namespace {

using testing::InstallFixture;
using testing::ReleaseBuilder;
using testing::TestPublisher;
using testing::write_file;
namespace fs = std::filesystem;

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

// A successful result, not an error. Version and size stay unset because they would come from the
// receipt, and that could not be used.
const InstallationState NEEDS_REPAIR{
    .version = std::nullopt, .installed_bytes = 0, .needs_repair = true};

// Makes the root a managed installation. Without the marker, a root that holds other files is
// refused as someone else's folder.
void mark(const InstallFixture& fixture) {
  write_file(fixture.root / INSTALL_MARKER_NAME, INSTALL_MARKER_TEXT);
}

TEST(InstallationStateTest, NothingInstalledWritesNothing) {
  // A root that does not exist yet.
  {
    InstallFixture fixture;
    // The fixture creates the root, so it has to be taken away again for this case.
    fs::remove(fixture.root);
    auto state = read_installation_state(fixture.context);
    ASSERT_TRUE(state) << state.error().text();
    EXPECT_EQ(*state, InstallationState{});
    EXPECT_FALSE(fs::exists(fixture.root));
  }
  // An empty chosen folder stays empty.
  {
    InstallFixture fixture;
    auto state = read_installation_state(fixture.context);
    ASSERT_TRUE(state) << state.error().text();
    EXPECT_EQ(*state, InstallationState{});
    EXPECT_TRUE(fs::is_empty(fixture.root));
  }
  // A managed installation without `current`.
  {
    InstallFixture fixture;
    mark(fixture);
    auto state = read_installation_state(fixture.context);
    ASSERT_TRUE(state) << state.error().text();
    EXPECT_EQ(*state, InstallationState{});
    // The marker is still the only entry, so the look added neither `current` nor any record.
    EXPECT_EQ(entries_of(fixture.root), std::vector<std::string>{std::string(INSTALL_MARKER_NAME)});
  }
}

TEST(InstallationStateTest, ReportsTheReleaseOfTheReceipt) {
  InstallFixture fixture;
  mark(fixture);
  ReleaseBuilder release("2.4.1");
  // The sizes add up to the expected 1004 bytes: 4 for "game" and 1000 for the level. These files
  // are never written to disk, so the figure can only come from the receipt.
  release.files({{"Brimhold.exe", "game"}, {"data/level.pak", std::string(1000, 'x')}});
  write_file(fixture.root / "current/.launcher-receipt.json",
             fixture.publisher.envelope(release.payload()));
  auto state = read_installation_state(fixture.context);
  ASSERT_TRUE(state) << state.error().text();
  EXPECT_EQ(*state, (InstallationState{
                        .version = "2.4.1", .installed_bytes = 1004, .needs_repair = false}));
}

TEST(InstallationStateTest, UnreadableReceiptOfAFolderNeedsRepair) {
  TestPublisher stranger;
  // Three ways for a receipt to be present but unusable: a proper envelope from a signer the
  // context doesn't trust, text that is no envelope, and 2,097,153 bytes, which is one more than 2
  // MiB.
  const std::vector<std::pair<const char*, std::string>> receipts = {
      {"signed by another publisher", stranger.envelope(ReleaseBuilder().payload())},
      {"not an envelope", "{}"},
      {"too large", std::string(2'097'153, ' ')},
  };
  for (const auto& [what, receipt] : receipts) {
    InstallFixture fixture;
    mark(fixture);
    write_file(fixture.root / "current/.launcher-receipt.json", receipt);
    auto state = read_installation_state(fixture.context);
    ASSERT_TRUE(state) << what << ": " << state.error().text();
    EXPECT_EQ(*state, NEEDS_REPAIR) << what;
  }
  // A game tree without any receipt.
  InstallFixture fixture;
  mark(fixture);
  write_file(fixture.root / "current/Brimhold.exe", "game");
  auto state = read_installation_state(fixture.context);
  ASSERT_TRUE(state) << state.error().text();
  EXPECT_EQ(*state, NEEDS_REPAIR);
}

TEST(InstallationStateTest, RefusedFoldersAndAFileForCurrentAreErrors) {
  {
    InstallFixture fixture;
    mark(fixture);
    // A plain file named `current` is an error, while a folder of that name without a receipt only
    // needs repair, as the test above shows.
    write_file(fixture.root / "current", "not a folder");
    auto state = read_installation_state(fixture.context);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().text(),
              "Installation receipt is missing. Restore the managed installation or select a new "
              "empty folder");
  }
  {
    InstallFixture fixture;
    // There is no marker here, so a single unknown file is enough for the refusal.
    write_file(fixture.root / "notes.txt", "someone else's");
    auto state = read_installation_state(fixture.context);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().text(),
              "Select an empty folder for Brimhold. Existing files will not be replaced");
    // The refused folder must keep exactly what it had, without a marker being added.
    EXPECT_EQ(entries_of(fixture.root), std::vector<std::string>{"notes.txt"});
  }
  {
    InstallFixture fixture;
    // The folder has to go first so that a plain file can take its path.
    fs::remove(fixture.root);
    write_file(fixture.root, "a file");
    auto state = read_installation_state(fixture.context);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().text(), "Installation path must be a folder");
  }
}

}  // namespace
}  // namespace brimhold
