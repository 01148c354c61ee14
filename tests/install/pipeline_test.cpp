// install_release end to end: content trees made by brimhold-publish, served by nginx over
// HTTPS on 127.0.0.1, the real update engine, real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "game_trees.hpp"
#include "install/game_launch.hpp"
#include "install/install_summary.hpp"
#include "pipeline_run.hpp"
#include "platform/permissions.hpp"
#include "published_game.hpp"
#include "release/signed_release.hpp"

namespace brimhold {
namespace {

using testing::describe_files;
using testing::game_files;
using testing::NginxLogEntry;
using testing::PipelineRun;
using testing::PublishedGame;
using testing::read_file;
using testing::run_pipeline;
using testing::TestFile;
using testing::tree_contents;
using testing::write_file;
namespace fs = std::filesystem;

// The game tree `current` holds exactly the files of the published `version`, its receipt is
// `envelope`, and the installation is settled.
void expect_installed(const PublishedGame& game, const std::string& version,
                      const std::string& envelope) {
  auto current = tree_contents(game.root / "current");
  // The receipt is the launcher's own file and not part of the published tree, so it is taken out
  // before the comparison and checked by itself below.
  std::erase_if(current,
                [](const TestFile& file) { return file.path == ".launcher-receipt.json"; });
  // Compares whole listings, so a leftover file in `current` fails just as a missing or altered
  // one does.
  EXPECT_EQ(describe_files(current), describe_files(tree_contents(game.game_folder(version))));
  EXPECT_EQ(read_file(game.root / "current/.launcher-receipt.json"), envelope);
  EXPECT_EQ(read_file(game.root / "latest.json"), envelope);
  // The journal, the working folders and the download cache must all be gone; any of them left
  // behind means that the run did not finish cleaning up.
  for (const char* gone : {"journal.json", "staging", "previous", "cache"}) {
    EXPECT_FALSE(fs::exists(game.root / gone)) << gone;
  }
  auto context = game.context_for(game.root);
  auto release = read_signed_release(envelope, context.publisher_key, std::nullopt, 0);
  // The release is dereferenced on the next line, so an unreadable envelope has to end the helper
  // here.
  ASSERT_TRUE(release);
  EXPECT_EQ(read_file(game.root / "install.json"), install_summary_text(*release));
}

// The texts the pipeline sends itself, in order (downloads and file checks send their own).
std::vector<std::string> pipeline_texts(const PipelineRun& run) {
  static const std::vector<std::string> own = {
      "Preparing installation", "Checking installed files",  "Applying incremental update",
      "Installing game files",  "Verifying installed files", "Finishing installation",
      "Ready to play"};
  std::vector<std::string> texts;
  // texts() folds equal neighbours before this filter runs. If a download text stood between two
  // equal pipeline texts, both would stay in the result, so a stage that is announced again still
  // shows.
  for (const std::string& text : run.texts()) {
    if (std::ranges::find(own, text) != own.end()) {
      texts.push_back(text);
    }
  }
  return texts;
}

// A published 1.0.0, already installed by a real pipeline run. The order of the members matters:
// `context` and `v100` are both initialised from `game`, which has to be declared first.
struct Installed {
  PublishedGame game;
  LauncherContext context = game.context_for(game.root);
  std::string v100 = game.publish("1.0.0", 1, game_files("1.0.0", 1));

  Installed() {
    auto run = run_pipeline(context, v100, false);
    // ASSERT macros cannot be used in a constructor, so a failed setup throws instead; GoogleTest
    // reports the exception as a failure of the test.
    if (!run.status) {
      throw std::runtime_error(run.status.error().text());
    }
  }
};

TEST(PipelineTest, FreshInstallIntoAnEmptyFolder) {
  PublishedGame game;
  const std::string envelope = game.publish("1.0.0", 1, game_files("1.0.0", 1));
  auto context = game.context_for(game.root);
  auto run = run_pipeline(context, envelope, false);
  ASSERT_TRUE(run.status) << run.status.error().text();
  expect_installed(game, "1.0.0", envelope);

  auto release = read_signed_release(envelope, context.publisher_key, std::nullopt, 0);
  const std::uint64_t installed = release->installed_bytes;
  // "Checking installed files" is absent because an empty folder has nothing to check, and without
  // an installed version there is no patch to apply.
  EXPECT_EQ(pipeline_texts(run),
            (std::vector<std::string>{"Preparing installation", "Installing game files",
                                      "Verifying installed files", "Finishing installation",
                                      "Ready to play"}));
  // Downloads and file checks may report any number of times, so only their presence is tested.
  EXPECT_GT(run.count("Downloading game content"), 0u);
  EXPECT_GT(run.count("Verifying game files"), 0u);
  const ProgressUpdate& first = run.updates.front();
  EXPECT_EQ(first.stage, ProgressStage::Preparing);
  EXPECT_EQ(first.total, 0u);
  // The last update has to show a full bar: done and total both equal the installed size from the
  // signed release.
  const ProgressUpdate& last = run.updates.back();
  EXPECT_EQ(last.stage, ProgressStage::Finishing);
  EXPECT_EQ(last.done, installed);
  EXPECT_EQ(last.total, installed);
  for (const ProgressUpdate& update : run.updates) {
    // Verification starts at zero with the installed size as its total, while the two stages below
    // carry no total at all.
    if (update.text == "Verifying installed files") {
      EXPECT_EQ(update.stage, ProgressStage::Verifying);
      EXPECT_EQ(update.done, 0u);
      EXPECT_EQ(update.total, installed);
    }
    if (update.text == "Installing game files" || update.text == "Finishing installation") {
      EXPECT_EQ(update.done, 0u);
      EXPECT_EQ(update.total, 0u);
    }
  }
  // Bytes served equal to the declared sizes mean that the package and its signature were each
  // fetched whole, with nothing sent twice.
  EXPECT_EQ(game.bytes_served("1.0.0", "full.pwr"), release->full.bytes);
  EXPECT_EQ(game.bytes_served("1.0.0", "full.pwr.sig"), release->signature.bytes);
}

TEST(PipelineTest, UpdateByPatchChecksTheInstalledFilesOnceAndAppliesThePatch) {
  Installed installed;
  PublishedGame& game = installed.game;
  // The last argument asks for a patch from 1.0.0, the installed version, which is served as
  // from-1.0.0.pwr.
  const std::string v110 = game.publish("1.1.0", 2, game_files("1.1.0", 2), {"1.0.0"});
  auto run = run_pipeline(installed.context, v110, false);
  ASSERT_TRUE(run.status) << run.status.error().text();
  expect_installed(game, "1.1.0", v110);
  EXPECT_EQ(run.count("Checking installed files"), 1u);
  EXPECT_EQ(run.count("Applying incremental update"), 1u);
  EXPECT_EQ(run.count("Installing game files"), 0u);
  // The server's own count backs up the stage texts: the patch was fetched and not one byte of the
  // full package.
  EXPECT_EQ(game.bytes_served("1.1.0", "full.pwr"), 0u);
  EXPECT_GT(game.bytes_served("1.1.0", "from-1.0.0.pwr"), 0u);
  EXPECT_EQ(pipeline_texts(run),
            (std::vector<std::string>{"Preparing installation", "Checking installed files",
                                      "Applying incremental update", "Verifying installed files",
                                      "Finishing installation", "Ready to play"}));
}

TEST(PipelineTest, AChangedInstalledFileTurnsThePatchIntoAFullBuildSilently) {
  Installed installed;
  PublishedGame& game = installed.game;
  const std::string v110 = game.publish("1.1.0", 2, game_files("1.1.0", 2), {"1.0.0"});
  // The receipt still names 1.0.0 but this file no longer matches it, so the patch for 1.0.0 has
  // lost the base it was made from.
  write_file(game.root / "current/readme.txt", "edited by the player\n");
  auto run = run_pipeline(installed.context, v110, false);
  ASSERT_TRUE(run.status) << run.status.error().text();
  // The player's edit does not survive: the tree must equal the published 1.1.0 exactly.
  expect_installed(game, "1.1.0", v110);
  EXPECT_EQ(run.count("Checking installed files"), 1u);
  EXPECT_EQ(run.count("Installing game files"), 1u);
  // The fallback raises no error; it can be seen only in the stages that ran and in the full
  // package being served.
  EXPECT_EQ(run.count("Applying incremental update"), 0u);
  EXPECT_GT(game.bytes_served("1.1.0", "full.pwr"), 0u);
}

TEST(PipelineTest, NoMatchingPatchIsAFullBuildThatChecksTheInstalledFilesToKeep) {
  Installed installed;
  PublishedGame& game = installed.game;
  // Published but never installed. The only patch of 1.2.0 starts from 1.1.0, so it does not fit
  // the 1.0.0 on disk.
  game.publish("1.1.0", 2, game_files("1.1.0", 2));
  const std::string v120 = game.publish("1.2.0", 3, game_files("1.2.0", 3), {"1.1.0"});
  auto run = run_pipeline(installed.context, v120, false);
  ASSERT_TRUE(run.status) << run.status.error().text();
  expect_installed(game, "1.2.0", v120);
  EXPECT_EQ(run.count("Checking installed files"), 1u);
  EXPECT_EQ(run.count("Installing game files"), 1u);
}

TEST(PipelineTest, AlreadyUpToDateWritesNothing) {
  Installed installed;
  PublishedGame& game = installed.game;
  // Removes the latest record and plants a cache leftover, so that a run which rewrote the one or
  // tidied away the other would change the listing compared below.
  fs::remove(game.root / "latest.json");
  write_file(game.root / "cache/left.part", "from an older run");
  const auto before = describe_files(tree_contents(game.root));
  // The publishing server's request count is taken before the run; an unchanged count afterwards
  // shows that nothing was downloaded.
  const auto requests = game.server.requests().size();
  auto run = run_pipeline(installed.context, installed.v100, false);
  ASSERT_TRUE(run.status) << run.status.error().text();
  EXPECT_EQ(run.texts().front(), "Preparing installation");
  EXPECT_EQ(run.count("Checking installed files"), 1u);
  // An up-to-date run ends with the check of the installed files and never reaches the finishing
  // stages, so "Ready to play" is not sent.
  EXPECT_EQ(run.count("Ready to play"), 0u);
  EXPECT_EQ(run.texts().back(), "Verifying game files");
  EXPECT_EQ(describe_files(tree_contents(game.root)), before);
  EXPECT_EQ(game.server.requests().size(), requests);
}

TEST(PipelineTest, SameVersionWithANewPayloadIsRebuilt) {
  Installed installed;
  PublishedGame& game = installed.game;
  // The version text stays 1.0.0 while the sequence rises to 2 and the files differ. Comparing
  // versions alone would take this for up to date and keep the old files.
  const std::string again = game.republish("1.0.0", 2, game_files("1.0.0", 4));
  auto run = run_pipeline(installed.context, again, false);
  ASSERT_TRUE(run.status) << run.status.error().text();
  expect_installed(game, "1.0.0", again);
  EXPECT_EQ(run.count("Checking installed files"), 1u);
  EXPECT_EQ(run.count("Installing game files"), 1u);
}

TEST(PipelineTest, RepairRebuildsADamagedOrUnreceiptedTree) {
  Installed installed;
  PublishedGame& game = installed.game;
  // Three kinds of damage at once: a changed file, a missing one and one that does not belong.
  // expect_installed passes only if all three are put right.
  write_file(game.root / "current/data/level.pak", "damaged");
  fs::remove(game.root / "current/readme.txt");
  write_file(game.root / "current/stray.txt", "not part of the game");
  auto repaired = run_pipeline(installed.context, installed.v100, true);
  ASSERT_TRUE(repaired.status) << repaired.status.error().text();
  expect_installed(game, "1.0.0", installed.v100);
  EXPECT_EQ(repaired.count("Checking installed files"), 1u);
  EXPECT_EQ(repaired.count("Installing game files"), 1u);

  // Without a receipt the same envelope is refused as an update but accepted as a repair. The
  // refused run comes first, so the repair also shows that the refusal left the installation
  // repairable.
  fs::remove(game.root / "current/.launcher-receipt.json");
  auto update = run_pipeline(installed.context, installed.v100, false);
  ASSERT_FALSE(update.status);
  EXPECT_EQ(update.status.error().text(),
            "Installation receipt is missing. Restore the managed installation or select a new "
            "empty folder");
  auto without_receipt = run_pipeline(installed.context, installed.v100, true);
  ASSERT_TRUE(without_receipt.status) << without_receipt.status.error().text();
  expect_installed(game, "1.0.0", installed.v100);
}

// A game executable that lost its execute permission is a damaged file: Play refuses with the
// integrity message instead of failing to start it, and repair makes it startable again.
TEST(PipelineTest, RepairRestoresAGameExecutableThatMayNotBeStarted) {
  Installed installed;
  const fs::path executable = installed.game.root / "current/Brimhold.exe";
  // Takes away the three execute bits and leaves the read and write bits and the content alone, so
  // permission is the only thing wrong with the file.
  fs::permissions(executable,
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  // Where the file still counts as executable after that, there is no damage to detect, and the
  // test is skipped instead of failing.
  if (auto may = platform::may_execute(executable); may && *may) {
    GTEST_SKIP() << "files carry no execute permission on this system";
  }
  auto refused = launch_game(installed.context);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Game file failed its integrity check: Brimhold.exe");

  auto repaired = run_pipeline(installed.context, installed.v100, true);
  ASSERT_TRUE(repaired.status) << repaired.status.error().text();
  expect_installed(installed.game, "1.0.0", installed.v100);
  // The repaired game is really started and must exit successfully, which shows more than a look
  // at its permission bits would.
  auto session = launch_game(installed.context);
  ASSERT_TRUE(session) << session.error().text();
  auto status = wait_for_exit(*session);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_TRUE(status->success()) << platform::exit_status_text(*status);
}

// A pause while the package downloads keeps the partial download and the staging area; the next
// run of the same update resumes them and no byte is fetched twice.
TEST(PipelineTest, PauseDuringTheDownloadAndResume) {
  // Served at 2 MB/s, so that the pause lands while the package downloads.
  PublishedGame game(2'000'000);
  const std::string envelope = game.publish("1.0.0", 1, game_files("1.0.0", 1, 3'000'000));
  auto context = game.context_for(game.root);
  auto release = read_signed_release(envelope, context.publisher_key, std::nullopt, 0);
  ASSERT_TRUE(release);
  auto paused = run_pipeline(context, envelope, false, [](const ProgressUpdate& update) {
    // The size condition passes over small downloads such as the signature file, and done > 0
    // makes sure that some bytes have arrived. A package above 1,000,000 bytes takes more than
    // half a second at this rate, which leaves time for the pause to land.
    return update.stage == ProgressStage::Downloading && update.done > 0 &&
           update.total > 1'000'000;
  });
  ASSERT_FALSE(paused.status);
  EXPECT_TRUE(paused.status.error().is_paused());
  EXPECT_EQ(paused.status.error().text(), "Paused. Reopen the launcher to resume.");
  EXPECT_FALSE(fs::exists(game.root / "current"));
  // Kept word for word, so that the resumed run can be shown to carry on with this journal and not
  // to write a new one.
  const std::string journal = read_file(game.root / "journal.json");
  // What the paused run kept of the package.
  const fs::path part = game.root / ("cache/" + release->full.sha256 + ".part");
  ASSERT_TRUE(fs::exists(part));
  const std::uint64_t kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);
  // Both bounds matter: with nothing kept there would be nothing to resume, and with the whole
  // package kept there would be no remaining range to ask for.
  EXPECT_LT(kept, release->full.bytes);
  // The pause came before the new tree was committed, so the journal must not claim that promotion
  // has begun.
  EXPECT_NE(journal.find("\"promoting\":false"), std::string::npos);
  // A marker planted by the test. A resumed run that cleared the staging area and began again
  // would delete it.
  write_file(game.root / "staging/kept", "staging survives the pause");
  // nginx logs a request when it ends: the paused one once it finds the connection closed.
  const auto package_requests = [&] {
    return std::ranges::count_if(game.server.requests(), [](const NginxLogEntry& entry) {
      // The space after the name ends the path in the request line, so "/full.pwr.sig" does not
      // match.
      return entry.request_line.find("/full.pwr ") != std::string::npos;
    });
  };
  // Waits up to 10 seconds, in 1000 steps of 10 ms, for the log entry to appear.
  for (int wait = 0; wait < 1000 && package_requests() == 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(package_requests(), 1);
  // Entries from this index on belong to the resumed run. Taken before the paused request was
  // logged, it would let that request's bytes count towards the resumed download.
  const std::size_t requests_before = game.server.requests().size();

  bool staging_kept = false;
  auto resumed = run_pipeline(context, envelope, false, [&](const ProgressUpdate& update) {
    // Looks while the download is running, since staging and journal are gone once the run ends.
    // The flag starts as false, so a resume that reported no download at all would fail too.
    if (update.stage == ProgressStage::Downloading) {
      staging_kept = fs::exists(game.root / "staging/kept") &&
                     read_file(game.root / "journal.json") == journal;
    }
    return false;
  });
  ASSERT_TRUE(resumed.status) << resumed.status.error().text();
  EXPECT_TRUE(staging_kept);
  // The resumed run asks only for the bytes after the kept ones, and the verified signature
  // file is not fetched again.
  std::uint64_t package_bytes = 0;
  std::string first_range;
  const auto requests = game.server.requests();
  for (std::size_t i = requests_before; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].request_line.find("full.pwr.sig"), std::string::npos);
    if (requests[i].request_line.find("/full.pwr ") != std::string::npos) {
      package_bytes += requests[i].body_bytes;
      // Keeps the first range seen; later package requests add only to the byte count.
      if (first_range.empty()) {
        first_range = requests[i].range;
      }
    }
  }
  // Compares up to and including the first dash, so an end position after it does not matter: with
  // 1,200,000 bytes kept the text must be "bytes=1200000-". A request without a range gives an
  // empty string and fails.
  EXPECT_EQ(first_range.substr(0, first_range.find('-') + 1),
            "bytes=" + std::to_string(kept) + "-");
  // Kept and newly served bytes add up to the package size exactly, so there was neither overlap
  // nor a fresh start.
  EXPECT_EQ(package_bytes, release->full.bytes - kept);
  expect_installed(game, "1.0.0", envelope);
}

// A run that ended while it wrote the staged tree's receipt, before the journal committed the
// tree, resumes: the engine is run again over the staged tree and must not trip over the
// receipt's ".writing" file. (A pause asked for while the engine runs stops the run right after
// it, with the tree staged; the half-written receipt an interrupted write leaves is added then.)
TEST(PipelineTest, InterruptedReceiptWriteAndResume) {
  PublishedGame game;
  const std::string envelope = game.publish("1.0.0", 1, game_files("1.0.0", 1));
  auto context = game.context_for(game.root);
  auto paused = run_pipeline(context, envelope, false, [](const ProgressUpdate& update) {
    return update.text == "Installing game files";
  });
  ASSERT_FALSE(paused.status);
  EXPECT_TRUE(paused.status.error().is_paused());
  ASSERT_TRUE(fs::exists(game.root / "staging/new/Brimhold.exe"));
  // Cut off in the middle of the JSON, as an interrupted write would leave it, and placed inside
  // the staged tree that the engine goes over again.
  write_file(game.root / "staging/new/..launcher-receipt.json.writing", "{\"payload\":");
  // Promotion has not begun, so the next run has to complete the staged tree before it can move it
  // into place.
  EXPECT_NE(read_file(game.root / "journal.json").find("\"promoting\":false"), std::string::npos);

  auto resumed = run_pipeline(context, envelope, false);
  ASSERT_TRUE(resumed.status) << resumed.status.error().text();
  // Also proves that the ".writing" leftover is gone, since it would appear as an extra file in
  // `current`.
  expect_installed(game, "1.0.0", envelope);
}

}  // namespace
}  // namespace brimhold
