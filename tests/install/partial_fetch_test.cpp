// Repairs and updates without a patch from the installed version fetch only the frames of the
// files that differ, by range requests on the release's full package: content trees made by
// brimhold-publish, served by nginx (whose log tells the bytes sent) or by the scripted server
// for the faults, and the update engine of this build.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/format/signature_file.hpp"
#include "game_trees.hpp"
#include "harness/nginx_server.hpp"
#include "harness/program_runner.hpp"
#include "harness/scripted_https_server.hpp"
#include "harness/wine.hpp"
#include "pipeline_run.hpp"
#include "published_game.hpp"
#include "release/signed_release.hpp"
#include "storage/digest_memo.hpp"
#include "storage/installation_layout.hpp"

namespace brimhold {
namespace {

using testing::describe_files;
using testing::NginxLogEntry;
using testing::PublishedGame;
using testing::read_file;
using testing::run_pipeline;
using testing::ScriptedHttpsServer;
using testing::ScriptedReply;
using testing::ScriptedRequest;
using testing::TestFile;
using testing::tree_contents;
using testing::write_file;
namespace fs = std::filesystem;

constexpr std::size_t DATA_FILES = 10;
constexpr std::size_t DATA_FILE_BYTES = 300'000;

std::string random_bytes(std::size_t bytes, unsigned seed) {
  std::mt19937 generator(seed);
  std::string text(bytes, '\0');
  for (char& c : text) {
    c = static_cast<char>(generator());
  }
  return text;
}

std::string data_path(std::size_t i) {
  return "data/part-" + std::to_string(i) + ".pak";
}

// Ten data files that do not compress, so that each costs the package its size; `changed`
// ones differ from the first version's.
std::vector<TestFile> many_files(const std::string& version, const std::set<std::size_t>& changed) {
  std::vector<TestFile> files = {{"Brimhold.exe", "#!/bin/sh\necho Brimhold " + version + "\n"},
                                 {"readme.txt", "Brimhold\n"}};
  for (std::size_t i = 0; i < DATA_FILES; ++i) {
    const unsigned seed = static_cast<unsigned>(changed.contains(i) ? 1000 + i : i);
    files.push_back({data_path(i), random_bytes(DATA_FILE_BYTES, seed)});
  }
  return files;
}

// The game files below `folder`, the receipt left out.
std::string game_files_in(const fs::path& folder) {
  auto files = tree_contents(folder);
  std::erase_if(files, [](const TestFile& file) { return file.path == RECEIPT_FILE_NAME; });
  return describe_files(files);
}

fs::path served(const PublishedGame& game, const std::string& version, const std::string& name) {
  return game.content / ("downloads/launcher-content/" + version + "/" + name);
}

// The bytes of the frames the signed signature file of `version` lists for `paths`.
std::uint64_t frame_bytes(const PublishedGame& game, const std::string& version,
                          const std::set<std::string>& paths) {
  auto signature = engine::read_signature_file(served(game, version, "full.pwr.sig"));
  EXPECT_TRUE(signature && signature->full_frames);
  std::uint64_t bytes = 0;
  for (std::size_t e = 0; e < signature->entries.size(); ++e) {
    if (paths.contains(signature->entries[e].path)) {
      for (const auto& frame : signature->full_frames->files[e]) {
        bytes += frame.data_bytes;
      }
    }
  }
  return bytes;
}

// The requests nginx logged for `name` of `version` after the first `from`.
std::vector<NginxLogEntry> requests_for(const PublishedGame& game, std::size_t from,
                                        const std::string& version, const std::string& name) {
  const std::string line = "GET /downloads/launcher-content/" + version + "/" + name + " HTTP";
  std::vector<NginxLogEntry> found;
  const auto all = game.server.requests();
  for (std::size_t i = from; i < all.size(); ++i) {
    if (all[i].request_line.starts_with(line)) {
      found.push_back(all[i]);
    }
  }
  return found;
}

std::uint64_t body_bytes(const std::vector<NginxLogEntry>& requests) {
  std::uint64_t bytes = 0;
  for (const NginxLogEntry& entry : requests) {
    bytes += entry.body_bytes;
  }
  return bytes;
}

Release release_of(const LauncherContext& context, const std::string& envelope) {
  return read_signed_release(envelope, context.publisher_key, std::nullopt, 0).value();
}

struct Installed {
  explicit Installed(std::uint64_t bytes_per_second = 0,
                     std::vector<std::string> publish_arguments = {})
      : game(bytes_per_second) {
    game.extra_release_args = std::move(publish_arguments);
    v100 = game.publish("1.0.0", 1, many_files("1.0.0", {}));
    auto run = run_pipeline(context, v100, false);
    if (!run.status) {
      throw std::runtime_error(run.status.error().text());
    }
  }

  PublishedGame game;
  LauncherContext context = game.context_for(game.root);
  std::string v100;
};

TEST(PartialFetchTest, RepairFetchesOnlyTheFramesOfTheDamagedFiles) {
  Installed installed;
  PublishedGame& game = installed.game;
  const fs::path current = game.root / CURRENT_DIRECTORY;
  std::string damaged = read_file(current / data_path(3));
  damaged[1000] = static_cast<char>(damaged[1000] ^ 1);
  write_file(current / data_path(3), damaged);
  fs::remove(current / data_path(5));
  write_file(current / "stray.txt", "not part of the game");
  const std::size_t before = game.server.requests().size();

  auto repaired = run_pipeline(installed.context, installed.v100, true);
  ASSERT_TRUE(repaired.status) << repaired.status.error().text();
  EXPECT_EQ(game_files_in(current), game_files_in(game.game_folder("1.0.0")));
  EXPECT_FALSE(fs::exists(game.root / CACHE_DIRECTORY));
  EXPECT_EQ(repaired.count("Checking installed files"), 1u);
  EXPECT_EQ(repaired.count("Installing game files"), 1u);

  const Release release = release_of(installed.context, installed.v100);
  const auto signature = requests_for(game, before, "1.0.0", "full.pwr.sig");
  ASSERT_EQ(signature.size(), 1u);
  EXPECT_EQ(signature[0].body_bytes, release.signature.bytes);
  const auto package = requests_for(game, before, "1.0.0", "full.pwr");
  ASSERT_FALSE(package.empty());
  for (const NginxLogEntry& entry : package) {
    EXPECT_EQ(entry.status, 206);
    EXPECT_TRUE(entry.range.starts_with("bytes=")) << entry.range;
  }
  const std::uint64_t wanted = frame_bytes(game, "1.0.0", {data_path(3), data_path(5)});
  EXPECT_EQ(body_bytes(package), wanted);
  EXPECT_LT(wanted, release.full.bytes / 4);
  // The progress bar counts the bytes fetched.
  std::uint64_t last_done = 0;
  for (const ProgressUpdate& update : repaired.updates) {
    if (update.stage == ProgressStage::Downloading && update.total == wanted) {
      last_done = update.done;
    }
  }
  EXPECT_EQ(last_done, wanted);
}

TEST(PartialFetchTest, RepairOfAHealthyGameFetchesOnlyTheSignatureFile) {
  Installed installed;
  PublishedGame& game = installed.game;
  const std::size_t before = game.server.requests().size();
  auto repaired = run_pipeline(installed.context, installed.v100, true);
  ASSERT_TRUE(repaired.status) << repaired.status.error().text();
  EXPECT_EQ(game_files_in(game.root / CURRENT_DIRECTORY), game_files_in(game.game_folder("1.0.0")));
  EXPECT_EQ(requests_for(game, before, "1.0.0", "full.pwr.sig").size(), 1u);
  EXPECT_TRUE(requests_for(game, before, "1.0.0", "full.pwr").empty());
  EXPECT_EQ(game.server.requests().size(), before + 1);
}

TEST(PartialFetchTest, TheWholePackageIsDownloadedWhenFramesCannotOrNeedNotBeFetchedAlone) {
  const struct {
    const char* what;
    std::vector<std::string> publish_arguments;
    std::size_t damaged_files;
  } cases[] = {
      {"more than half of the package would be fetched", {}, 6},
      {"a package of an older format, its signature file without frames",
       {"--package-format", "3"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Installed installed(0, c.publish_arguments);
    PublishedGame& game = installed.game;
    for (std::size_t i = 0; i < c.damaged_files; ++i) {
      write_file(game.root / CURRENT_DIRECTORY / data_path(i), "damaged");
    }
    const std::size_t before = game.server.requests().size();
    auto repaired = run_pipeline(installed.context, installed.v100, true);
    ASSERT_TRUE(repaired.status) << repaired.status.error().text();
    EXPECT_EQ(game_files_in(game.root / CURRENT_DIRECTORY),
              game_files_in(game.game_folder("1.0.0")));
    const auto package = requests_for(game, before, "1.0.0", "full.pwr");
    ASSERT_FALSE(package.empty());
    EXPECT_TRUE(package[0].range.starts_with("bytes=0-")) << package[0].range;
    EXPECT_EQ(body_bytes(package), release_of(installed.context, installed.v100).full.bytes);
  }
}

// 1.1.0 has no patch from 1.0.0: the installed files that are still the release's (one of them
// moved) are kept, and only the changed and new files' frames are fetched.
TEST(PartialFetchTest, AnUpdateWithoutAPatchFetchesOnlyWhatChanged) {
  Installed installed;
  PublishedGame& game = installed.game;
  std::vector<TestFile> files = many_files("1.1.0", {2});
  for (TestFile& file : files) {
    if (file.path == data_path(7)) {
      file.path = "moved/part-7.pak";
    }
  }
  files.push_back({"data/new.pak", random_bytes(50'000, 99)});
  const std::string v110 = game.publish("1.1.0", 2, files);
  const std::size_t before = game.server.requests().size();

  auto updated = run_pipeline(installed.context, v110, false);
  ASSERT_TRUE(updated.status) << updated.status.error().text();
  EXPECT_EQ(game_files_in(game.root / CURRENT_DIRECTORY), game_files_in(game.game_folder("1.1.0")));
  EXPECT_EQ(read_file(game.root / CURRENT_DIRECTORY / RECEIPT_FILE_NAME), v110);
  EXPECT_EQ(updated.count("Checking installed files"), 1u);
  const auto package = requests_for(game, before, "1.1.0", "full.pwr");
  EXPECT_EQ(body_bytes(package),
            frame_bytes(game, "1.1.0", {"Brimhold.exe", data_path(2), "data/new.pak"}));
}

// The bytes this process has read through system calls so far (the engine and nginx are other
// processes); nothing where the system does not count them (Wine's /proc is the Linux count of
// its own process, not a Windows program's reads).
std::optional<std::uint64_t> bytes_read_here() {
  if (testing::under_wine() || !fs::exists("/proc/self/io")) {
    return std::nullopt;
  }
  const std::string io = read_file("/proc/self/io");
  return std::stoull(io.substr(io.find("rchar: ") + 7));
}

// A repair reads each kept installed file once, in "Checking installed files": the engine links
// them into the staged tree, whose check knows them by that reading. Read besides: the engine
// (checked before it runs), the damaged file, its frame (checked before the engine runs), and
// the file written anew into the staged tree, by its check and the promotion's two (a file
// changed within a clock tick of its hash is not remembered).
TEST(PartialFetchTest, ARepairReadsEachKeptFileOnce) {
  Installed installed;
  PublishedGame& game = installed.game;
  const fs::path current = game.root / CURRENT_DIRECTORY;
  std::string damaged = read_file(current / data_path(3));
  damaged[1000] = static_cast<char>(damaged[1000] ^ 1);
  write_file(current / data_path(3), damaged);
  const Release release = release_of(installed.context, installed.v100);
  const std::uint64_t kept = release.installed_bytes - DATA_FILE_BYTES;
  const std::uint64_t engine = fs::file_size(installed.context.engine_path);

  const auto before = bytes_read_here();
  if (!before) {
    GTEST_SKIP() << "the system does not count the bytes a process reads";
  }
  // The installed files are remembered only when older than a tick of the file clock.
  std::this_thread::sleep_for(std::chrono::nanoseconds(2 * DigestMemo::CLOCK_TICK_NS));
  auto repaired = run_pipeline(installed.context, installed.v100, true);
  const std::uint64_t read = *bytes_read_here() - *before - engine;
  ASSERT_TRUE(repaired.status) << repaired.status.error().text();
  EXPECT_EQ(game_files_in(current), game_files_in(game.game_folder("1.0.0")));
  EXPECT_GE(read, kept);
  EXPECT_LT(read, kept + 6 * DATA_FILE_BYTES);
}

// The same repair with a fault the scripted server makes on the full package's ranges.
class ScriptedRepair {
 public:
  using Spoil = std::function<std::optional<ScriptedReply>(const ScriptedRequest&,
                                                           const std::string& content)>;

  explicit ScriptedRepair(Spoil spoil)
      : spoil_(std::move(spoil)),
        server([this](const ScriptedRequest& request) { return answer(request); }) {
    LauncherSettings settings = installed.game.settings();
    settings.release_feed_url = server.base_url() + "/downloads/launcher-feed.json";
    settings.ca_bundle = server.ca_file().string();
    context = build_launcher_context(installed.game.root.string(), settings,
                                     testing::built_program("bin/brimhold-launcher"))
                  .value();
    const fs::path current = installed.game.root / CURRENT_DIRECTORY;
    std::string damaged = read_file(current / data_path(4));
    damaged[10] = static_cast<char>(damaged[10] ^ 1);
    write_file(current / data_path(4), damaged);
  }

  // Requests for the full package, in order.
  std::vector<ScriptedRequest> package_requests() const {
    std::vector<ScriptedRequest> found;
    for (const ScriptedRequest& request : server.requests()) {
      if (request.target.ends_with("/full.pwr")) {
        found.push_back(request);
      }
    }
    return found;
  }

  Installed installed;
  std::optional<LauncherContext> context;

 private:
  ScriptedReply answer(const ScriptedRequest& request) {
    const fs::path file = installed.game.content / request.target.substr(1);
    if (!fs::is_regular_file(file)) {
      return ScriptedReply::with_body(404, "");
    }
    const std::string content = read_file(file);
    if (request.target.ends_with("/full.pwr")) {
      std::lock_guard lock(mutex_);
      if (auto spoiled = spoil_(request, content)) {
        return std::move(*spoiled);
      }
    }
    return testing::range_reply(request, content);
  }

  Spoil spoil_;
  std::mutex mutex_;

 public:
  ScriptedHttpsServer server;
};

TEST(PartialFetchTest, AServerThatIgnoresRangesGetsTheWholePackageDownloaded) {
  ScriptedRepair repair([](const ScriptedRequest&, const std::string& content) {
    return std::optional(ScriptedReply::with_body(200, content));
  });
  auto repaired = run_pipeline(*repair.context, repair.installed.v100, true);
  ASSERT_TRUE(repaired.status) << repaired.status.error().text();
  const PublishedGame& game = repair.installed.game;
  EXPECT_EQ(game_files_in(game.root / CURRENT_DIRECTORY), game_files_in(game.game_folder("1.0.0")));
  // One ranged request for the damaged file's frame, answered whole; then the download of the
  // whole package from its start.
  const auto requests = repair.package_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].header("Range")->starts_with("bytes="));
  EXPECT_FALSE(requests[0].header("Range")->starts_with("bytes=0-"));
  EXPECT_TRUE(requests[1].header("Range")->starts_with("bytes=0-"));
}

TEST(PartialFetchTest, AFetchedFrameWithOtherBytesThanSignedIsRefusedBeforeItIsUsed) {
  bool spoiling = true;
  ScriptedRepair repair([&](const ScriptedRequest& request, const std::string& content) {
    if (!spoiling) {
      return std::optional<ScriptedReply>();
    }
    ScriptedReply reply = testing::range_reply(request, content);
    reply.body[reply.body.size() / 2] = static_cast<char>(reply.body[reply.body.size() / 2] ^ 1);
    return std::optional(std::move(reply));
  });
  const fs::path root = repair.installed.game.root;
  const std::string engine_log = read_file(root / "butler.log");
  auto refused = run_pipeline(*repair.context, repair.installed.v100, true);
  ASSERT_FALSE(refused.status);
  EXPECT_EQ(refused.status.error().text(),
            "Downloaded content failed its SHA-256 integrity check. Retry the download");
  // Not retried, nothing of it written, and the engine never ran.
  EXPECT_EQ(repair.package_requests().size(), 1u);
  const Release release = release_of(*repair.context, repair.installed.v100);
  const fs::path fetched = root / CACHE_DIRECTORY / (release.full.sha256 + ".fetched");
  EXPECT_EQ(fs::file_size(fetched), 96u);
  EXPECT_EQ(read_file(root / "butler.log"), engine_log);
  EXPECT_EQ(read_file(root / CURRENT_DIRECTORY / RECEIPT_FILE_NAME), repair.installed.v100);

  spoiling = false;
  auto repaired = run_pipeline(*repair.context, repair.installed.v100, true);
  ASSERT_TRUE(repaired.status) << repaired.status.error().text();
  EXPECT_EQ(game_files_in(root / CURRENT_DIRECTORY),
            game_files_in(repair.installed.game.game_folder("1.0.0")));
}

// A pause while the frames arrive keeps those fetched whole; the next run fetches only the rest.
TEST(PartialFetchTest, APausedRepairResumesWithoutFetchingItsFramesAgain) {
  // Served at 1 MB/s, so that the pause lands while the frames arrive.
  Installed installed(1'000'000);
  PublishedGame& game = installed.game;
  const fs::path current = game.root / CURRENT_DIRECTORY;
  const std::set<std::string> damaged = {data_path(1), data_path(2), data_path(3)};
  for (const std::string& path : damaged) {
    write_file(current / path, "damaged");
  }
  const std::uint64_t wanted = frame_bytes(game, "1.0.0", damaged);
  const Release release = release_of(installed.context, installed.v100);
  const std::size_t before = game.server.requests().size();
  auto paused = run_pipeline(installed.context, installed.v100, true, [&](const ProgressUpdate& u) {
    return u.stage == ProgressStage::Downloading && u.total == wanted &&
           u.done > DATA_FILE_BYTES + DATA_FILE_BYTES / 2;
  });
  ASSERT_FALSE(paused.status);
  EXPECT_TRUE(paused.status.error().is_paused());
  const fs::path fetched = game.root / CACHE_DIRECTORY / (release.full.sha256 + ".fetched");
  const std::uint64_t kept = fs::file_size(fetched) - 96;
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, wanted);
  // nginx logs a request when it ends: the paused one once it finds the connection closed.
  for (int wait = 0; wait < 1000 && requests_for(game, before, "1.0.0", "full.pwr").empty();
       ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::size_t resumed_from = game.server.requests().size();

  std::uint64_t first_done = UINT64_MAX;
  auto resumed =
      run_pipeline(installed.context, installed.v100, true, [&](const ProgressUpdate& u) {
        if (u.stage == ProgressStage::Downloading && u.total == wanted &&
            first_done == UINT64_MAX) {
          first_done = u.done;
        }
        return false;
      });
  ASSERT_TRUE(resumed.status) << resumed.status.error().text();
  EXPECT_EQ(game_files_in(current), game_files_in(game.game_folder("1.0.0")));
  EXPECT_EQ(first_done, kept);
  EXPECT_EQ(body_bytes(requests_for(game, resumed_from, "1.0.0", "full.pwr")), wanted - kept);
}

// A completed package whose frame was damaged on the disk since it was fetched: the next run
// fetches again that frame and those after it, and the repair succeeds.
TEST(PartialFetchTest, AFetchedPackageDamagedOnTheDiskIsMendedByFetchingFromItsFirstBadFrame) {
  Installed installed;
  PublishedGame& game = installed.game;
  const fs::path current = game.root / CURRENT_DIRECTORY;
  const std::set<std::string> damaged = {data_path(1), data_path(2), data_path(3)};
  for (const std::string& path : damaged) {
    write_file(current / path, "damaged");
  }
  const std::uint64_t wanted = frame_bytes(game, "1.0.0", damaged);
  const Release release = release_of(installed.context, installed.v100);
  // Paused once the package is complete, before the engine runs.
  auto paused = run_pipeline(installed.context, installed.v100, true, [&](const ProgressUpdate& u) {
    return u.stage == ProgressStage::Downloading && u.total == wanted && u.done == wanted;
  });
  ASSERT_FALSE(paused.status);
  EXPECT_TRUE(paused.status.error().is_paused());
  const fs::path fetched = game.root / CACHE_DIRECTORY / (release.full.sha256 + ".fetched");
  // The pause is seen between two steps of the fetch: usually after the index and the header
  // were written (a complete package), sometimes just before (every frame, no index yet). The
  // damaged frame must be found either way.
  ASSERT_GE(fs::file_size(fetched), 96 + wanted);

  // One byte in the second file's frames, which follow the first file's.
  const std::uint64_t first = frame_bytes(game, "1.0.0", {data_path(1)});
  std::string package = read_file(fetched);
  package[96 + first + 10] = static_cast<char>(package[96 + first + 10] ^ 1);
  write_file(fetched, package);
  const std::size_t before = game.server.requests().size();

  auto repaired = run_pipeline(installed.context, installed.v100, true);
  ASSERT_TRUE(repaired.status) << repaired.status.error().text();
  EXPECT_EQ(game_files_in(current), game_files_in(game.game_folder("1.0.0")));
  EXPECT_EQ(body_bytes(requests_for(game, before, "1.0.0", "full.pwr")), wanted - first);
}

// A kept file written after "Checking installed files", its modification time set back: the
// status taken just before the engine runs shows its change time moved, so the staged tree's
// check reads it, finds it damaged and nothing is promoted. The next repair mends it.
TEST(PartialFetchTest, AKeptFileChangedAfterItsCheckIsReadAgainAndNeverPromoted) {
  fs::path changed;
  bool changing = true;
  ScriptedRepair repair([&](const ScriptedRequest&, const std::string&) {
    if (std::exchange(changing, false)) {
      const auto modified = fs::last_write_time(changed);
      std::string bytes = read_file(changed);
      bytes[5] = static_cast<char>(bytes[5] ^ 1);
      write_file(changed, bytes);
      fs::last_write_time(changed, modified);
    }
    return std::optional<ScriptedReply>();
  });
  const fs::path root = repair.installed.game.root;
  changed = root / CURRENT_DIRECTORY / data_path(6);
  const std::string intact = read_file(changed);

  auto refused = run_pipeline(*repair.context, repair.installed.v100, true);
  ASSERT_FALSE(refused.status);
  EXPECT_NE(refused.status.error().text().find("part-6.pak"), std::string::npos)
      << refused.status.error().text();
  EXPECT_EQ(read_file(root / CURRENT_DIRECTORY / RECEIPT_FILE_NAME), repair.installed.v100);
  EXPECT_NE(read_file(changed), intact);

  auto repaired = run_pipeline(*repair.context, repair.installed.v100, true);
  ASSERT_TRUE(repaired.status) << repaired.status.error().text();
  EXPECT_EQ(game_files_in(root / CURRENT_DIRECTORY),
            game_files_in(repair.installed.game.game_folder("1.0.0")));
}

}  // namespace
}  // namespace brimhold
