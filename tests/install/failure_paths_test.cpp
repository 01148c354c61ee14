// Failures after an update has begun: runs of install_release on content made by
// brimhold-publish, served by nginx over HTTPS on 127.0.0.1, with the update engine of this
// build. Whatever fails, the installed game stays whole and playable, the journal, staging area
// and cache stay as the next attempt needs them, and that attempt succeeds once the fault is
// gone. Then promotions the file system refuses, and release checks that find one pending.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "game_trees.hpp"
#include "harness/nginx_server.hpp"
#include "harness/program_runner.hpp"
#include "harness/scripted_https_server.hpp"
#include "install/game_launch.hpp"
#include "install/journal.hpp"
#include "install/release_check.hpp"
#include "install/trusted_records.hpp"
#include "pipeline_run.hpp"
#include "published_game.hpp"
#include "release/signed_release.hpp"
#include "storage/installation_layout.hpp"
#include "storage/verify.hpp"
#include "support/sha256.hpp"

namespace brimhold {
namespace {

using testing::built_program;
using testing::describe_files;
using testing::game_files;
using testing::InstallFixture;
using testing::payload_of;
using testing::ProgramOptions;
using testing::ProgramRun;
using testing::PublishedGame;
using testing::read_file;
using testing::ReleaseBuilder;
using testing::run_pipeline;
using testing::ScriptedHttpsServer;
using testing::ScriptedReply;
using testing::ScriptedRequest;
using testing::sign_release;
using testing::SignedTestRelease;
using testing::TestFile;
using testing::tree_contents;
using testing::write_file;
using testing::write_game_tree;
namespace fs = std::filesystem;

constexpr const char* PATCH_NAME = "from-1.0.0.pwr";
constexpr const char* SIGNATURE_NAME = "full.pwr.sig";
constexpr const char* FEED_PATH = "/downloads/launcher-feed.json";

// The game files below `folder`, the receipt left out, as one comparable text.
std::string game_files_in(const fs::path& folder) {
  auto files = tree_contents(folder);
  std::erase_if(files, [](const TestFile& file) { return file.path == RECEIPT_FILE_NAME; });
  return describe_files(files);
}

// 1.0.0 installed by the pipeline, and 1.1.0 published with a patch from it.
class UpdateFixture {
 public:
  UpdateFixture() {
    auto installed = run_pipeline(context, v100, false);
    if (!installed.status) {
      throw std::runtime_error(installed.status.error().text());
    }
  }

  Release release_of(const std::string& envelope) const {
    return read_signed_release(envelope, context.publisher_key, std::nullopt, 0).value();
  }

  // 1.1.0 as published, with `sequence` and whatever `change` does to it, signed again.
  std::string changed_v110(std::uint64_t sequence,
                           const std::function<void(nlohmann::ordered_json&)>& change = {}) const {
    auto payload = payload_of(v110);
    payload["sequence"] = sequence;
    if (change) {
      change(payload);
    }
    return game.sign(payload.dump());
  }

  // Where nginx serves an artifact of 1.1.0.
  fs::path served(const std::string& name) const {
    return game.content / ("downloads/launcher-content/1.1.0/" + name);
  }
  fs::path cached(const Artifact& artifact, const std::string& suffix) const {
    return game.root / (std::string(CACHE_DIRECTORY) + "/" + artifact.sha256 + suffix);
  }

  // From now on the update engine is `script`, a shell script that stands in for this build's
  // engine; the context expects its digest.
  void use_engine_stand_in(const std::string& script) {
    const fs::path launcher = game.dir / "stand-in/brimhold-launcher";
    write_file(launcher.parent_path() / UPDATE_ENGINE_RELATIVE_PATH, script);
    fs::permissions(launcher.parent_path() / UPDATE_ENGINE_RELATIVE_PATH, fs::perms::owner_all);
    LauncherSettings settings = game.settings();
    settings.engine_sha256_hex = sha256_hex(script);
    context = build_launcher_context(game.root.string(), settings, launcher).value();
  }
  // Shell text: "while the fault is there".
  std::string while_faulty() const { return "[ -e '" + engine_fault.string() + "' ]"; }

  PublishedGame game;
  LauncherContext context = game.context_for(game.root);
  std::string v100 = game.publish("1.0.0", 1, game_files("1.0.0", 1));
  std::string v110 = game.publish("1.1.0", 2, game_files("1.1.0", 2), {"1.0.0"});
  fs::path engine_fault = game.dir / "engine-fault";
};

// `current` still holds 1.0.0 whole: its files verify against its receipt, nothing was promoted
// or recorded, and the launcher starts the game.
void expect_old_game_playable(const UpdateFixture& fixture) {
  const fs::path current = fixture.game.root / CURRENT_DIRECTORY;
  EXPECT_EQ(game_files_in(current), game_files_in(fixture.game.game_folder("1.0.0")));
  EXPECT_EQ(read_file(current / RECEIPT_FILE_NAME), fixture.v100);
  auto receipt = read_receipt(fixture.context, current);
  ASSERT_TRUE(receipt && *receipt);
  EXPECT_TRUE(verify_installed_files(current, (*receipt)->files));
  EXPECT_EQ(read_file(fixture.game.root / LATEST_RECORD_NAME), fixture.v100);
  EXPECT_FALSE(fs::exists(fixture.game.root / PREVIOUS_DIRECTORY));

  auto session = launch_game(fixture.context);
  ASSERT_TRUE(session) << session.error().text();
  auto ended = wait_for_exit(*session);
  ASSERT_TRUE(ended) << ended.error().text();
  EXPECT_TRUE(ended->success());
}

// `current` holds 1.1.0 as signed by `envelope`, and nothing of the update is left over.
void expect_new_game_installed(const UpdateFixture& fixture, const std::string& envelope) {
  const fs::path& root = fixture.game.root;
  EXPECT_EQ(game_files_in(root / CURRENT_DIRECTORY),
            game_files_in(fixture.game.game_folder("1.1.0")));
  EXPECT_EQ(read_file(root / CURRENT_DIRECTORY / RECEIPT_FILE_NAME), envelope);
  EXPECT_EQ(read_file(root / LATEST_RECORD_NAME), envelope);
  for (std::string_view gone :
       {JOURNAL_FILE_NAME, STAGING_DIRECTORY, PREVIOUS_DIRECTORY, CACHE_DIRECTORY}) {
    EXPECT_FALSE(fs::exists(root / gone)) << gone;
  }
}

// Shell text that runs this build's update engine with the stand-in's arguments.
std::string real_engine() {
  return "'" + built_program("bin/tools/butler").string() + "' \"$@\"";
}

// One fault that an update meets once it has begun staging.
struct StagingFault {
  const char* what;
  // Sets the fault up; returns the envelope of the update that meets it.
  std::function<std::string(UpdateFixture&)> fault;
  // The failed run's error; "{log}" stands for the engine log's path.
  std::string error;
  // Whether the engine left (part of) the new tree in staging/new.
  bool tree_staged;
  // Whether the package's checked download is kept in the cache (else no ".part" of it is).
  bool package_kept;
  // Clears the fault; returns the envelope of the next attempt.
  std::function<std::string(UpdateFixture&)> clear;
  // The next attempt is the same update: it keeps the journal and staging area and resumes.
  bool same_update;
  // The package bytes the next attempt fetches: none, or the whole package.
  bool fetches_package;
};

std::string engine_failure(int code) {
  return "The update engine could not complete the install (exit code: " + std::to_string(code) +
         "). Retry to resume; details: {log}";
}

TEST(FailurePathsTest, FaultsWhileStagingKeepTheGameAndResume) {
  const std::vector<StagingFault> faults = {
      {"the engine dies while it writes the new tree",
       // No file beyond 32 KiB: the engine dies in the middle of the new tree, as on a full disk.
       [](UpdateFixture& f) {
         f.use_engine_stand_in("#!/bin/sh\nif " + f.while_faulty() + "; then ulimit -f 64; fi\n" +
                               real_engine() + "\n");
         write_file(f.engine_fault, "");
         return f.v110;
       },
       // The shell reports the engine's death by SIGXFSZ (25) as 128 + 25.
       engine_failure(153), true, true,
       [](UpdateFixture& f) {
         fs::remove(f.engine_fault);
         return f.v110;
       },
       true, false},
      {"a damaged package whose digest the release signs",
       [](UpdateFixture& f) {
         const std::string patch = read_file(f.served(PATCH_NAME));
         const std::string damaged = patch.substr(0, patch.size() / 2);
         write_file(f.served("damaged.pwr"), damaged);
         return f.changed_v110(3, [&](nlohmann::ordered_json& payload) {
           payload["patches"][0]["patch"] =
               testing::artifact_json("/downloads/launcher-content/1.1.0/damaged.pwr", damaged);
         });
       },
       engine_failure(1), false, true, [](UpdateFixture& f) { return f.changed_v110(4); }, false,
       true},
      {"a file list that disagrees with the package",
       [](UpdateFixture& f) {
         return f.changed_v110(3, [](nlohmann::ordered_json& payload) {
           for (auto& file : payload["files"]) {
             if (file["path"] == "readme.txt") {
               // Same size, other bytes.
               file = testing::file_entry_json({"readme.txt", "Brimhold 1.1.9\n"});
             }
           }
         });
       },
       // Caught before the package is fetched: the signature file lists other bytes.
       "The release's signature file does not list the release's files; the release cannot be "
       "installed until the publisher corrects it: The signature file gives readme.txt another "
       "SHA-256 than the release",
       false, false, [](UpdateFixture& f) { return f.changed_v110(4); }, false, true},
      {"a package and signature file that make a file larger than the release says",
       [](UpdateFixture& f) {
         return f.changed_v110(3, [](nlohmann::ordered_json& payload) {
           for (auto& file : payload["files"]) {
             if (file["path"] == "readme.txt") {
               file = testing::file_entry_json({"readme.txt", "B"});
             }
           }
           std::uint64_t total = 0;
           for (const auto& file : payload["files"]) {
             total += file["bytes"].get<std::uint64_t>();
           }
           payload["installed_bytes"] = total;
         });
       },
       "The release's signature file does not list the release's files; the release cannot be "
       "installed until the publisher corrects it: The signature file gives readme.txt as 15 "
       "bytes and the release as 1 bytes",
       false, false, [](UpdateFixture& f) { return f.changed_v110(4); }, false, true},
      {"a package and signature file with a file the release does not have",
       [](UpdateFixture& f) {
         return f.changed_v110(3, [](nlohmann::ordered_json& payload) {
           auto& files = payload["files"];
           for (auto file = files.begin(); file != files.end(); ++file) {
             if ((*file)["path"] == "readme.txt") {
               payload["installed_bytes"] = payload["installed_bytes"].get<std::uint64_t>() -
                                            (*file)["bytes"].get<std::uint64_t>();
               files.erase(file);
               break;
             }
           }
         });
       },
       "{files}", false, false, [](UpdateFixture& f) { return f.changed_v110(4); }, false, true},
      {"the engine's tree is spoiled after the engine built it",
       // As a disk or a virus scanner might; the engine itself reports success.
       [](UpdateFixture& f) {
         f.use_engine_stand_in("#!/bin/sh\n" + real_engine() + " || exit\nif " + f.while_faulty() +
                               "; then printf 'Brimhold 1.1.9\\n' > \"$5/readme.txt\"; fi\n");
         write_file(f.engine_fault, "");
         return f.v110;
       },
       "Game file failed its integrity check: readme.txt", true, true,
       [](UpdateFixture& f) {
         fs::remove(f.engine_fault);
         return f.v110;
       },
       true, false},
      {"the server sends other bytes than the release signs",
       [](UpdateFixture& f) {
         const std::string patch = read_file(f.served(PATCH_NAME));
         write_file(f.game.dir / "patch.pwr", patch);
         std::string spoiled = patch;
         spoiled[spoiled.size() / 2] = static_cast<char>(spoiled[spoiled.size() / 2] ^ 0x40);
         write_file(f.served(PATCH_NAME), spoiled);
         return f.v110;
       },
       "Downloaded content failed its SHA-256 integrity check. Retry the download", false, false,
       [](UpdateFixture& f) {
         write_file(f.served(PATCH_NAME), read_file(f.game.dir / "patch.pwr"));
         return f.v110;
       },
       true, true},
  };

  for (const StagingFault& fault : faults) {
    SCOPED_TRACE(fault.what);
    UpdateFixture fixture;
    const fs::path& root = fixture.game.root;
    const std::string envelope = fault.fault(fixture);
    const Release release = fixture.release_of(envelope);
    const Artifact& package = release.patches.at(0).patch;

    auto failed = run_pipeline(fixture.context, envelope, false);
    ASSERT_FALSE(failed.status);
    std::string error = fault.error;
    if (auto at = error.find("{log}"); at != std::string::npos) {
      error.replace(at, 5, (root / "butler.log").string());
    }
    if (error == "{files}") {
      error =
          "The release's signature file does not list the release's files; the release "
          "cannot be installed until the publisher corrects it: The signature file lists " +
          std::to_string(release.files.size() + 1) + " files and the release " +
          std::to_string(release.files.size());
    }
    EXPECT_EQ(failed.status.error().text(), error);

    // The update stays staged for the next attempt: the journal names it and is not committed,
    // the signature file and (unless it failed its digest) the package are kept as checked
    // downloads.
    auto journal = read_journal(fixture.context);
    ASSERT_TRUE(journal && *journal);
    EXPECT_EQ(**journal, journal_for(release, true, false));
    EXPECT_TRUE(fs::is_directory(root / STAGING_DIRECTORY));
    EXPECT_EQ(fs::exists(root / STAGING_NEW_DIRECTORY), fault.tree_staged);
    if (fault.tree_staged) {
      EXPECT_TRUE(fs::exists(root / STAGING_WORK_DIRECTORY / "checkpoint"));
    }
    EXPECT_TRUE(fs::exists(fixture.cached(release.signature, ".verified")));
    EXPECT_EQ(fs::exists(fixture.cached(package, ".verified")), fault.package_kept);
    EXPECT_FALSE(fs::exists(fixture.cached(package, ".part")));
    expect_old_game_playable(fixture);

    // The next attempt, with the fault gone.
    const std::string next = fault.clear(fixture);
    const std::string journal_text_before = read_file(root / JOURNAL_FILE_NAME);
    write_file(root / STAGING_DIRECTORY / "kept", "left by the failed attempt");
    const std::uint64_t signature_bytes = fixture.game.bytes_served("1.1.0", SIGNATURE_NAME);
    const std::uint64_t package_bytes = fixture.game.bytes_served("1.1.0", PATCH_NAME);
    bool staging_kept = false;
    bool journal_kept = false;
    auto again = run_pipeline(fixture.context, next, false, [&](const ProgressUpdate& update) {
      if (update.text == "Applying incremental update") {
        staging_kept = fs::exists(root / STAGING_DIRECTORY / "kept");
        journal_kept = read_file(root / JOURNAL_FILE_NAME) == journal_text_before;
      }
      return false;
    });
    ASSERT_TRUE(again.status) << again.status.error().text() << "\n"
                              << read_file(root / "butler.log");
    EXPECT_EQ(staging_kept, fault.same_update);
    EXPECT_EQ(journal_kept, fault.same_update);
    EXPECT_EQ(fixture.game.bytes_served("1.1.0", SIGNATURE_NAME), signature_bytes);
    const Artifact good_patch = fixture.release_of(next).patches.at(0).patch;
    EXPECT_EQ(fixture.game.bytes_served("1.1.0", PATCH_NAME) - package_bytes,
              fault.fetches_package ? good_patch.bytes : 0);
    expect_new_game_installed(fixture, next);
  }
}

// The immutable flag (chattr +i) on a folder makes even root's renames of it, and of entries in
// it, fail. Every flag below `root` is cleared again however the test ends, or its temporary
// folder could not be removed.
class ImmutableFlags {
 public:
  explicit ImmutableFlags(fs::path root) : root_(std::move(root)) {}
  ~ImmutableFlags() { chattr({"-R", "-i", root_.string()}); }
  ImmutableFlags(const ImmutableFlags&) = delete;
  ImmutableFlags& operator=(const ImmutableFlags&) = delete;

  // Why the flag cannot stop a rename below `root`, or empty when it can.
  std::string unavailable() const {
    const fs::path probe = root_ / "immutable-probe";
    fs::create_directories(probe / "inner");
    if (!chattr({"+i", probe.string()})) {
      fs::remove_all(probe);
      return "chattr +i is not available on the file system of " + root_.string();
    }
    std::error_code renamed;
    fs::rename(probe / "inner", root_ / "immutable-probe-moved", renamed);
    chattr({"-i", probe.string()});
    fs::remove_all(probe);
    fs::remove_all(root_ / "immutable-probe-moved");
    return renamed ? "" : "the immutable flag does not stop renames here";
  }

  bool set(const fs::path& folder) { return chattr({"+i", folder.string()}); }
  bool clear(const fs::path& folder) { return chattr({"-i", folder.string()}); }

 private:
  static bool chattr(std::vector<std::string> args) {
    ProgramOptions options;
    options.program = "/usr/bin/chattr";
    options.args = std::move(args);
    return fs::exists(options.program) && testing::run_program(options).exit_code == 0;
  }

  fs::path root_;
};

// `message` over the system's reason.
void expect_error_over_system_reason(const Error& error, const std::string& message) {
  ASSERT_EQ(error.chain().size(), 2u) << error.text();
  EXPECT_EQ(error.message(), message);
  EXPECT_NE(error.chain()[1].find("Operation not permitted"), std::string::npos) << error.text();
}

// The game executable in `current`, started directly: the game the player has.
std::string run_current_game(const fs::path& root) {
  ProgramOptions options;
  options.program = root / CURRENT_DIRECTORY / "Brimhold.exe";
  options.cwd = root / CURRENT_DIRECTORY;
  const ProgramRun run = testing::run_program(options);
  return run.exit_code == 0 ? run.out : "failed: " + run.err;
}

// A real update whose promotion the file system refuses twice: first `current` cannot be moved
// aside, then (with `current` moved aside) the new tree cannot be moved in and the old tree is
// moved back. Each time 1.0.0 stays whole in `current` and the committed journal waits; once
// the folders can be moved again, the next locked operation completes the promotion.
TEST(FailurePathsTest, RefusedPromotionsKeepTheOldGameAndCompleteLater) {
  UpdateFixture fixture;
  const fs::path& root = fixture.game.root;
  ImmutableFlags flags(root);
  if (const std::string reason = flags.unavailable(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const Journal committed = journal_for(fixture.release_of(fixture.v110), true, true);
  const auto expect_promotion_waiting = [&] {
    EXPECT_EQ(game_files_in(root / CURRENT_DIRECTORY),
              game_files_in(fixture.game.game_folder("1.0.0")));
    EXPECT_EQ(read_file(root / CURRENT_DIRECTORY / RECEIPT_FILE_NAME), fixture.v100);
    auto receipt = read_receipt(fixture.context, root / CURRENT_DIRECTORY);
    ASSERT_TRUE(receipt && *receipt);
    EXPECT_TRUE(verify_installed_files(root / CURRENT_DIRECTORY, (*receipt)->files));
    EXPECT_EQ(run_current_game(root), "Brimhold 1.0.0\n");
    EXPECT_FALSE(fs::exists(root / PREVIOUS_DIRECTORY));
    EXPECT_EQ(game_files_in(root / STAGING_NEW_DIRECTORY),
              game_files_in(fixture.game.game_folder("1.1.0")));
    EXPECT_EQ(read_journal(fixture.context).value(), committed);
    EXPECT_EQ(read_file(root / LATEST_RECORD_NAME), fixture.v100);
  };

  // `current` cannot be renamed: the pipeline stages, verifies and commits the update, and its
  // promotion stops before anything moved.
  ASSERT_TRUE(flags.set(root / CURRENT_DIRECTORY));
  auto update = run_pipeline(fixture.context, fixture.v110, false);
  ASSERT_FALSE(update.status);
  expect_error_over_system_reason(update.status.error(),
                                  "Move the previous game version; close the game and retry");
  expect_promotion_waiting();
  // Every locked operation retries the promotion first, and stops the same way.
  auto blocked = launch_game(fixture.context);
  ASSERT_FALSE(blocked);
  expect_error_over_system_reason(blocked.error(),
                                  "Move the previous game version; close the game and retry");

  // `current` moves aside, but the staged tree cannot be renamed: the old tree comes back.
  ASSERT_TRUE(flags.clear(root / CURRENT_DIRECTORY));
  ASSERT_TRUE(flags.set(root / STAGING_NEW_DIRECTORY));
  auto activation = launch_game(fixture.context);
  ASSERT_FALSE(activation);
  expect_error_over_system_reason(activation.error(), "Activate the new game version");
  expect_promotion_waiting();

  // Fault gone: starting the game completes the promotion, then runs 1.1.0.
  ASSERT_TRUE(flags.clear(root / STAGING_NEW_DIRECTORY));
  auto session = launch_game(fixture.context);
  ASSERT_TRUE(session) << session.error().text();
  auto ended = wait_for_exit(*session);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->success());
  EXPECT_EQ(run_current_game(root), "Brimhold 1.1.0\n");
  EXPECT_EQ(read_file(root / CURRENT_DIRECTORY / RECEIPT_FILE_NAME), fixture.v110);
  for (std::string_view gone : {JOURNAL_FILE_NAME, STAGING_DIRECTORY, PREVIOUS_DIRECTORY}) {
    EXPECT_FALSE(fs::exists(root / gone)) << gone;
  }
}

// A release check that finds a committed update not yet promoted completes the promotion before
// it asks the feed for anything: the feed sees the new game in place when it is asked, a feed
// that is down cannot stop the promotion, and a promotion that cannot complete stops the check
// before any request.
TEST(FailurePathsTest, ReleaseCheckPromotesBeforeItFetches) {
  struct Case {
    const char* what;
    bool feed_up;
    bool promotion_blocked;
  };
  const Case cases[] = {
      {"feed up", true, false},
      {"feed down", false, false},
      {"promotion blocked", true, true},
  };
  {
    testing::TempDir probe;
    if (const std::string reason = ImmutableFlags(probe.path()).unavailable(); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallFixture fixture;
    const fs::path& root = fixture.root;
    ImmutableFlags flags(root);
    const SignedTestRelease old_release = sign_release(
        fixture, ReleaseBuilder("1.0.0").sequence(1).files({{"Brimhold.exe", "game 1.0"}}));
    const SignedTestRelease new_release =
        sign_release(fixture, ReleaseBuilder("1.1.0").sequence(2).files(
                                  {{"Brimhold.exe", "game 1.1"}, {"data/level.pak", "level"}}));
    write_file(root / INSTALL_MARKER_NAME, INSTALL_MARKER_TEXT);
    write_game_tree(root / CURRENT_DIRECTORY, old_release);
    write_game_tree(root / STAGING_NEW_DIRECTORY, new_release);
    write_file(root / LATEST_RECORD_NAME, old_release.envelope);
    ASSERT_TRUE(write_journal(fixture.context, journal_for(new_release.release, true, true)));
    const auto promoted = [&] {
      return !fs::exists(root / JOURNAL_FILE_NAME) && !fs::exists(root / STAGING_DIRECTORY) &&
             read_file(root / CURRENT_DIRECTORY / RECEIPT_FILE_NAME) == new_release.envelope;
    };

    std::vector<bool> promoted_when_asked;
    std::mutex asked;
    ScriptedHttpsServer feed([&](const ScriptedRequest& request) {
      std::lock_guard lock(asked);
      promoted_when_asked.push_back(promoted());
      return request.target == FEED_PATH ? ScriptedReply::with_body(200, new_release.envelope)
                                         : ScriptedReply::with_body(404, "");
    });
    LauncherSettings settings{
        .release_feed_url =
            (c.feed_up ? feed.base_url()
                       : "https://127.0.0.1:" + std::to_string(testing::free_local_port())) +
            FEED_PATH,
        .publisher_key_hex = fixture.publisher.public_key_hex(),
        .engine_sha256_hex = std::string(64, '0'),
        .ca_bundle = feed.ca_file().string(),
    };
    const LauncherContext context =
        build_launcher_context(root.string(), settings, fixture.dir / "launcher/brimhold-launcher")
            .value();
    if (c.promotion_blocked) {
      ASSERT_TRUE(flags.set(root / STAGING_NEW_DIRECTORY));
    }

    auto checked = check_for_release(context);
    if (c.promotion_blocked) {
      ASSERT_FALSE(checked);
      expect_error_over_system_reason(checked.error(), "Activate the new game version");
      EXPECT_FALSE(promoted());
      EXPECT_EQ(read_file(root / CURRENT_DIRECTORY / RECEIPT_FILE_NAME), old_release.envelope);
    } else {
      EXPECT_EQ(checked.has_value(), c.feed_up) << (checked ? "" : checked.error().text());
      EXPECT_TRUE(promoted());
    }
    const bool fetched = c.feed_up && !c.promotion_blocked;
    EXPECT_EQ(promoted_when_asked, fetched ? std::vector<bool>{true} : std::vector<bool>{});
    EXPECT_EQ(read_file(root / LATEST_RECORD_NAME),
              fetched ? new_release.envelope : old_release.envelope);
  }
}

}  // namespace
}  // namespace brimhold
