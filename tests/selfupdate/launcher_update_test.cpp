// The launcher's own update against a real static server (nginx over HTTPS): the launcher release
// published by brimhold-publish's code, its check and its checked, resumable download.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "harness/nginx_server.hpp"
#include "harness/release_fixture.hpp"
#include "harness/temp_dir.hpp"
#include "harness/test_certificates.hpp"
#include "publish/key_files.hpp"
#include "publish/launcher_release_publisher.hpp"
#include "publish/release_payload.hpp"
#include "selfupdate/launcher_update_apply.hpp"
#include "selfupdate/launcher_update_check.hpp"
#include "selfupdate/launcher_update_download.hpp"
#include "storage/test_sink.hpp"
#include "support/hex.hpp"
#include "support/sha256.hpp"

namespace brimhold {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::NginxServer;
using testing::TempDir;
using testing::TestSink;

// Different bytes at every position.
std::string content(std::size_t size, unsigned seed) {
  // The same size and seed give the same bytes, so a failing run can be repeated, and the two
  // files get different seeds and so different digests.
  std::string bytes(size, '\0');
  std::uint32_t state = 2'654'435'761u * (seed + 1);
  for (char& byte : bytes) {
    state = state * 1'664'525u + 1'013'904'223u;
    // Takes the top eight bits because the low bits of such a generator repeat after short
    // periods. The arithmetic wraps modulo 2^32, which is defined for unsigned integers.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Holds both ends of an update: the publisher's key and files, and the launcher's settings and
// folder. A test calls start_server first, since context() reads the server's address, then
// publishes, and then checks and downloads.
class LauncherUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "keys");
    // The publisher reads its key from disk, while context() takes the public half from the
    // member, so both sides share one key. A fatal failure in SetUp keeps the test body from
    // running.
    ASSERT_TRUE(publish::write_key_files(dir / "keys", key));
    testing::write_file(dir / "files/setup.exe", setup);
    testing::write_file(dir / "files/launcher.tar.gz", archive);
  }

  void start_server(std::uint64_t bytes_per_second = 0) {
    // The server is created here and not in SetUp because the pause test needs a limited rate.
    server.emplace(served, bytes_per_second);
  }

  // Publishes launcher `version` with the setup and the portable archive.
  void publish_release(const std::string& version, std::uint64_t sequence) {
    publish::LauncherReleaseRequest request;
    request.key_file = dir / "keys/publisher.key";
    request.version = version;
    request.sequence = sequence;
    request.windows_setup = dir / "files/setup.exe";
    request.linux_archive = dir / "files/launcher.tar.gz";
    request.valid_days = 30;
    request.content_root = served;
    auto published = publish::publish_launcher_release(request, [](std::string_view) {});
    // An ASSERT in a helper ends the helper alone; the calling test goes on with the failure
    // recorded.
    ASSERT_TRUE(published) << published.error().text();
  }

  LauncherUpdateContext context(
      const std::string& own_version,
      platform::LauncherInstallation installation = platform::LauncherInstallation::Setup) const {
    // The feed URL ends in launcher-feed.json, yet the first test sees a request for
    // launcher-update.json, so the check asks the same server for a record of its own.
    const LauncherSettings settings{
        .release_feed_url = server->base_url() + "/downloads/launcher-feed.json",
        .publisher_key_hex = to_hex(key.public_key()),
        .engine_sha256_hex = std::string(64, 'a'),
        .ca_bundle = testing::test_certificates().ca_file.string(),
        .metadata_request_time_limit = 5s,
        .range_request_time_limit = 5s,
    };
    auto built = build_launcher_update_context(settings, dir / "launcher/brimhold-launcher",
                                               own_version, update_folder);
    EXPECT_TRUE(built) << built.error().text();
    LauncherUpdateContext made = std::move(*built);
    // Set after building, so a test can pose as another kind of installation whatever machine it
    // runs on.
    made.installation = installation;
    return made;
  }

  fs::path served_file(const std::string& name) const {
    // The version is fixed, so this fits just the tests that publish 0.1.5.
    return served / "downloads/launcher-update/0.1.5" / name;
  }

  // Must stay the first member, because the paths below are initialised from it in declaration
  // order. Destruction runs in reverse, so the server goes before the folder it serves from.
  TempDir dir;
  fs::path served = dir / "www";
  fs::path update_folder = dir / "launcher-update";
  Ed25519SecretKey key = Ed25519SecretKey::generate();
  // 1,228,817 bytes, deliberately not a multiple of 1024, so the last piece of a download is a
  // partial one.
  std::string setup = content(1200 * 1024 + 17, 1);
  std::string archive = content(4096, 2);
  std::optional<NginxServer> server;
  TestSink sink;
};

TEST_F(LauncherUpdateTest, NewerLauncherIsDownloadedIntoItsOwnFolderAndChecked) {
  start_server();
  publish_release("0.1.5", 1);
  const LauncherUpdateContext running = context("0.1.4");

  auto update = check_for_launcher_update(running);
  ASSERT_TRUE(update) << update.error().text();
  // The outer Result tells whether the check worked, the optional inside it whether there is
  // something newer. That is why the update itself is reached with two dereferences.
  ASSERT_TRUE(*update);
  EXPECT_EQ((*update)->release.version, "0.1.5");
  EXPECT_EQ((*update)->file.kind, "windows-setup");
  EXPECT_EQ((*update)->file.sha256, sha256_hex(setup));

  auto file = download_launcher_update(running, **update, *sink.get());
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ(*file, update_folder / "BrimholdLauncherSetup-0.1.5.exe");
  EXPECT_EQ(testing::read_file(*file), setup);
  EXPECT_TRUE(check_launcher_file(*file, (*update)->file));
  // Counted before the second download, which must leave the number unchanged to prove that it
  // used the file on disk.
  const auto requests = server->requests().size();
  EXPECT_EQ(server->requests().front().request_line,
            "GET /downloads/launcher-update.json HTTP/1.1");

  // A checked file of its name is taken again without a request; what older launchers left
  // goes.
  testing::write_file(update_folder / "BrimholdLauncherSetup-0.1.3.exe", "an older setup");
  testing::write_file(update_folder / "cache/0123.part", "a download no release names");
  auto again = download_launcher_update(running, **update, *sink.get());
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(server->requests().size(), requests);
  EXPECT_FALSE(fs::exists(update_folder / "BrimholdLauncherSetup-0.1.3.exe"));
  EXPECT_FALSE(fs::exists(update_folder / "cache"));
  EXPECT_TRUE(fs::exists(*again));

  // Once this launcher is the newest, its folder is emptied.
  ASSERT_TRUE(clear_launcher_downloads(running));
  // is_empty throws for a missing path, so this also shows that the folder itself stays.
  EXPECT_TRUE(fs::is_empty(update_folder));

  // A portable Linux launcher takes the archive of the same release.
  auto portable =
      check_for_launcher_update(context("0.1.4", platform::LauncherInstallation::PortableFolder));
  ASSERT_TRUE(portable && *portable);
  EXPECT_EQ((*portable)->file.kind, "linux-archive");
}

TEST_F(LauncherUpdateTest, OnlyAValidNewerRecordIsTaken) {
  start_server();
  publish_release("0.1.5", 1);
  // The same version offers nothing; an older one, or one without a file for this
  // installation, is refused.
  auto same = check_for_launcher_update(context("0.1.5"));
  ASSERT_TRUE(same) << same.error().text();
  // Being up to date is a success with an empty optional, not an error.
  EXPECT_FALSE(*same);
  auto older = check_for_launcher_update(context("0.2.0"));
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error().text(), "Launcher release 0.1.5 is older than this launcher (0.2.0)");
  // publish_release supplies a setup and a portable archive, so a system package installation
  // finds no file of its kind.
  auto package =
      check_for_launcher_update(context("0.1.4", platform::LauncherInstallation::SystemPackage));
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().text(), "Launcher release 0.1.5 has no linux-package file");

  // An expired record, signed by the publisher, is refused.
  nlohmann::ordered_json record;
  // Built by hand because publish_release signs records that are valid for 30 days. The interval
  // itself is in order, from ten days ago to one second ago, and 0.1.6 is newer than the launcher,
  // which leaves the clock as the reason for refusal.
  record["schema_version"] = 1;
  record["channel"] = "launcher";
  record["sequence"] = 2;
  record["published_at"] = testing::unix_now() - 10 * 86'400;
  record["expires_at"] = testing::unix_now() - 1;
  record["version"] = "0.1.6";
  record["files"] = nlohmann::ordered_json::array(
      {{{"kind", "windows-setup"},
        {"path", "/downloads/launcher-update/0.1.6/BrimholdLauncherSetup-0.1.6.exe"},
        {"bytes", setup.size()},
        {"sha256", sha256_hex(setup)}}});
  // Replaces the record published above under the same name, so the next check reads this one.
  testing::write_file(served / "downloads/launcher-update.json",
                      publish::release_envelope_json(record.dump(), key));
  auto stale = check_for_launcher_update(context("0.1.4"));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text(),
            "Release metadata expired. Connect to the internet and check for a new release");

  // So is one signed by anybody else.
  testing::write_file(served / "downloads/launcher-update.json",
                      publish::release_envelope_json(record.dump(), Ed25519SecretKey::generate()));
  auto foreign = check_for_launcher_update(context("0.1.4"));
  ASSERT_FALSE(foreign);
  // The record is still expired, yet the signature is what gets reported, so the signature is
  // checked before the clock. The first entry of the chain is the outermost message.
  EXPECT_EQ(foreign.error().chain().front(),
            "Release signature is not from the trusted Brimhold publisher");
}

TEST_F(LauncherUpdateTest, TamperedFileIsRefusedAndNeverRun) {
  start_server();
  publish_release("0.1.5", 1);
  const LauncherUpdateContext running = context("0.1.4");
  auto update = check_for_launcher_update(running);
  ASSERT_TRUE(update && *update);

  std::string tampered = setup;
  // Flips one bit and keeps the size, so a length check would miss it and the digest has to catch
  // it.
  tampered[tampered.size() / 2] ^= 0x01;
  // Swapped after the check, so the update in hand still carries the signed digest of the original
  // setup.
  testing::write_file(served_file("BrimholdLauncherSetup-0.1.5.exe"), tampered);
  auto file = download_launcher_update(running, **update, *sink.get());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(),
            "Downloaded content failed its SHA-256 integrity check. Retry the download");
  // Content that fails its digest must not appear under the final name, where a later call could
  // take it for a finished download.
  EXPECT_FALSE(fs::exists(update_folder / "BrimholdLauncherSetup-0.1.5.exe"));

  // A file changed after its check is refused before anything runs.
  const fs::path kept = update_folder / "BrimholdLauncherSetup-0.1.5.exe";
  // Put in place by hand to stand for a finished download that changed on disk;
  // apply_launcher_update has to hash it again rather than rely on the earlier check.
  testing::write_file(kept, tampered);
  auto applied = apply_launcher_update(running, **update, kept);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().text(),
            "The downloaded launcher file does not match its signed digest");
}

TEST_F(LauncherUpdateTest, PausedDownloadResumesWhereItStopped) {
  // Slow enough that the pause lands in the middle.
  start_server(512 * 1024);
  // At 512 KiB per second the 1,228,817 bytes of the setup take a little over two seconds, which
  // leaves time to pause.
  publish_release("0.1.5", 1);
  const LauncherUpdateContext running = context("0.1.4");
  auto update = check_for_launcher_update(running);
  ASSERT_TRUE(update && *update);

  // The partial file is named after the digest of the content, so it belongs to exactly this file
  // of the release.
  const fs::path part = update_folder / "cache" / ((*update)->file.sha256 + ".part");
  std::optional<Result<fs::path>> first;
  std::thread download([&] { first = download_launcher_update(running, **update, *sink.get()); });
  // Waits for 100,000 bytes, for at most 400 steps of 25 ms or ten seconds, so a stuck download
  // cannot hang the test here. The existence check comes first because file_size throws for a
  // missing file.
  for (int i = 0; i < 400 && (!fs::exists(part) || fs::file_size(part) < 100'000); ++i) {
    std::this_thread::sleep_for(25ms);
  }
  sink.pause();
  // The thread writes `first`, so it must have ended before the result is read.
  download.join();
  // A pause ends the download as an error, which is_paused() tells apart from a real failure.
  ASSERT_TRUE(first && !*first);
  EXPECT_TRUE(first->error().is_paused()) << first->error().text();
  const auto kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, setup.size());

  // The number of requests so far is also the index of the next one, used below to find the
  // resuming request.
  const std::size_t before = server->requests().size();
  // The first sink has been paused, so the second download gets a new one.
  TestSink resumed;
  auto file = download_launcher_update(running, **update, *resumed.get());
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ(testing::read_file(*file), setup);
  const auto updates = resumed.updates();
  ASSERT_FALSE(updates.empty());
  // The first progress report starts at the bytes already on disk, not at 0.
  EXPECT_EQ(updates.front().done, kept) << "the download resumed from the saved bytes";
  const auto requests = server->requests();
  ASSERT_GT(requests.size(), before);
  // The last position in an HTTP range is inclusive, hence size - 1: with 200,000 bytes kept the
  // header is bytes=200000-1228816.
  EXPECT_EQ(requests[before].range,
            "bytes=" + std::to_string(kept) + "-" + std::to_string(setup.size() - 1));
}

}  // namespace
}  // namespace brimhold
