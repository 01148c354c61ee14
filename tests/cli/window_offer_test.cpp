/*
 * Passes window_offer an installation state, a latest release that may be missing and an error
 * flag, and compares the wording and action it returns. Small helpers and two constants build
 * those inputs. A table of cases covers the status, the action and whether it is enabled; a second
 * test covers the information cells and the optional download line.
 */
#include "cli/window_offer.hpp"

#include <gtest/gtest.h>

namespace brimhold::cli {
namespace {

Release release(std::string version, std::uint64_t installed_bytes = 1'048'576) {
  Release r;
  r.version = std::move(version);
  r.installed_bytes = installed_bytes;
  return r;
}

InstallationState installed(std::string version) {
  return {.version = std::move(version), .installed_bytes = 10, .needs_repair = false};
}

const InstallationState NOTHING{};
const InstallationState NEEDS_REPAIR{
    .version = std::nullopt, .installed_bytes = 0, .needs_repair = true};

TEST(WindowOfferTest, StatusAndActionFollowTheWindowsRules) {
  struct Case {
    const char* what;
    InstallationState installation;
    std::optional<Release> latest;
    bool error;
    const char* status;
    const char* action;
    bool enabled;
  };
  // Without a release, an installed version can still be played, while an empty folder or one
  // needing repair gets Check again. Two pairs of rows differ in the error flag alone: it disables
  // Install but leaves Play enabled.
  const Case cases[] = {
      {"nothing known", NOTHING, std::nullopt, false, "Release information unavailable",
       "Check again", true},
      {"check failed, game installed", installed("1.0"), std::nullopt, true,
       "Release information unavailable", "Play installed version", true},
      {"check failed, repair needed", NEEDS_REPAIR, std::nullopt, true,
       "Release information unavailable", "Check again", true},
      {"fresh folder", NOTHING, release("1.0"), false, "Ready to install", "Install Brimhold",
       true},
      {"fresh folder, error shown", NOTHING, release("1.0"), true, "Ready to install",
       "Install Brimhold", false},
      {"repair needed", NEEDS_REPAIR, release("1.0"), false, "Game files need repair", "Repair",
       true},
      {"older installed", installed("1.0"), release("1.1"), false, "Update available", "Update",
       true},
      // Versions are never ordered: any other text is an update.
      {"newer installed", installed("2.0"), release("1.9"), false, "Update available", "Update",
       true},
      {"up to date", installed("1.1"), release("1.1"), false, "Ready to play", "Play", true},
      {"up to date, error shown", installed("1.1"), release("1.1"), true, "Ready to play", "Play",
       true},
  };
  for (const Case& c : cases) {
    const WindowOffer offer = window_offer(c.installation, c.latest, c.error);
    EXPECT_EQ(offer.status, c.status) << c.what;
    EXPECT_EQ(offer.action, c.action) << c.what;
    EXPECT_EQ(offer.action_enabled, c.enabled) << c.what;
  }
}

TEST(WindowOfferTest, InformationCellsAndDownloadLine) {
  const WindowOffer fresh = window_offer(NOTHING, release("1.2.0", 1'073'741'824), false);
  EXPECT_EQ(fresh.installed, "Not installed");
  EXPECT_EQ(fresh.latest, "1.2.0");
  EXPECT_EQ(fresh.game_size, "1.00 GiB");
  EXPECT_EQ(fresh.download_line, "1.00 GiB download");

  // Both this state and an empty folder have no version, so needs_repair alone decides the
  // installed cell. With no release there is no size to show, hence the dash.
  const WindowOffer repair = window_offer(NEEDS_REPAIR, std::nullopt, false);
  EXPECT_EQ(repair.installed, "Repair needed");
  EXPECT_EQ(repair.latest, "Not checked");
  EXPECT_EQ(repair.game_size, "-");
  EXPECT_EQ(repair.download_line, std::nullopt);

  // 1600 / 1024 is 1.5625, shown as a whole 2 KiB. The size is the release's, not the 10 installed
  // bytes, and an update gets no download line although its size is known.
  const WindowOffer update = window_offer(installed("1.0"), release("1.1", 1600), false);
  EXPECT_EQ(update.installed, "1.0");
  EXPECT_EQ(update.game_size, "2 KiB");
  EXPECT_EQ(update.download_line, std::nullopt);
}

}  // namespace
}  // namespace brimhold::cli
