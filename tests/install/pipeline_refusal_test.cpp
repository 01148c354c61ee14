// Runs that install_release refuses before it downloads anything: nothing of the installation
// may change, and no server is needed to show it.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "game_trees.hpp"
#include "harness/program_runner.hpp"
#include "install/disk_space.hpp"
#include "pipeline_run.hpp"
#include "platform/process.hpp"

namespace brimhold {
namespace {

using testing::built_program;
using testing::InstallFixture;
using testing::read_file;
using testing::ReleaseBuilder;
using testing::run_pipeline;
using testing::sign_release;
using testing::SignedTestRelease;
using testing::TestFile;
using testing::tree_contents;
using testing::unix_now;
using testing::write_file;
using testing::write_game_tree;
namespace fs = std::filesystem;

// Flattens a folder into one "path=content" line for each file that tree_contents returns, so that
// a single EXPECT_EQ can compare two snapshots and a failure prints the file that differs. Only
// paths and contents go in; a changed permission or timestamp would not show.
std::string tree_text(const fs::path& folder) {
  std::string text;
  for (const TestFile& file : tree_contents(folder)) {
    text += file.path + "=" + file.content + "\n";
  }
  return text;
}

// An installation holding 1.0.0 (sequence 5) with its receipt and latest record.
struct InstalledFixture : InstallFixture {
  // The body runs after the member initialiser of `installed` below, so the signed release is
  // ready when its tree and envelope are written here.
  InstalledFixture() {
    write_file(root / ".brimhold-install-v1", "Brimhold managed game installation, format 1\n");
    // Created empty beforehand. A run that had to create it would add the line ".launcher.lock="
    // to tree_text and fail the comparison in expect_refused.
    write_file(root / ".launcher.lock", "");
    write_game_tree(root / "current", installed);
    // The same envelope serves as the latest record, so sequence 5 is the mark that the offers
    // below are measured against: 4 is older, 5 is a reuse, 6 is new.
    write_file(root / "latest.json", installed.envelope);
  }
  SignedTestRelease installed =
      sign_release(*this, ReleaseBuilder("1.0.0").sequence(5).files({{"brimhold.exe", "game"}}));

  // Runs the pipeline and checks that it failed with `message` and changed nothing.
  void expect_refused(const std::string& envelope, const std::string& message,
                      bool repair = false) {
    const std::string before = tree_text(root);
    auto run = run_pipeline(context, envelope, repair);
    // An ASSERT here leaves only this helper, and the calling test goes on. It has to come before
    // error() is read, which needs a failed status.
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().text(), message);
    EXPECT_EQ(tree_text(root), before);
    // Equal snapshots alone would also pass if these had existed before the run, so their absence
    // is checked separately.
    EXPECT_FALSE(fs::exists(root / "journal.json"));
    EXPECT_FALSE(fs::exists(root / "staging"));
    EXPECT_FALSE(fs::exists(root / "cache"));
  }
};

TEST(PipelineRefusalTest, ReleasesTheInstallationMustNotTake) {
  InstalledFixture fixture;
  // Sequence 4 against the installed 5: an older release, whatever its version text says.
  const std::string older =
      fixture.publisher.envelope(ReleaseBuilder("0.9.0").sequence(4).payload());
  // Sequence 5 is already taken by the installed 1.0.0, so the same number with another payload is
  // a conflict and not an update.
  const std::string reused =
      fixture.publisher.envelope(ReleaseBuilder("1.0.1").sequence(5).payload());
  // Sequence 6 passes the sequence rules, which leaves expiry as the reason to refuse. The release
  // was valid for 7140 seconds and ended a minute ago.
  const std::string expired = fixture.publisher.envelope(ReleaseBuilder("1.1.0")
                                                             .sequence(6)
                                                             .published_at(unix_now() - 7200)
                                                             .expires_at(unix_now() - 60)
                                                             .payload());
  testing::TestPublisher stranger;
  // Signed by a second TestPublisher in place of the fixture's own. Its check below asks only that
  // the run fails, not for a particular message.
  const std::string foreign = stranger.envelope(ReleaseBuilder("1.1.0").sequence(6).payload());

  // The cases can share one fixture because each refusal is also checked to leave the tree as it
  // was.
  fixture.expect_refused(older, "The server offered an older release. Refusing a rollback");
  fixture.expect_refused(reused, "Release sequence was reused with different content");
  fixture.expect_refused(
      expired, "Release metadata expired. Connect to the internet and check for a new release");
  EXPECT_FALSE(run_pipeline(fixture.context, foreign, false).status);
  // A repair is refused the same way.
  fixture.expect_refused(older, "The server offered an older release. Refusing a rollback", true);
}

TEST(PipelineRefusalTest, MissingReceiptStopsAnUpdateButNotARepair) {
  InstalledFixture fixture;
  fs::remove(fixture.root / "current/.launcher-receipt.json");
  const std::string next =
      fixture.publisher.envelope(ReleaseBuilder("1.1.0").sequence(6).payload());
  // This refusal leaves the tree unchanged, so the repair below starts from the same installation
  // without a receipt.
  fixture.expect_refused(next,
                         "Installation receipt is missing. Restore the managed installation or "
                         "select a new empty folder");
  // A repair goes past the receipt to the full build; the engine here is not the one this
  // launcher expects, so it stops at the engine check instead.
  write_file(fixture.context.engine_path, "another engine");
  auto repair = run_pipeline(fixture.context, next, true);
  ASSERT_FALSE(repair.status);
  EXPECT_EQ(repair.status.error().text(),
            "The bundled update engine is missing or modified. Reinstall the launcher");
}

TEST(PipelineRefusalTest, AModifiedEngineStopsBeforeAnyDownload) {
  // The fixture is told to expect an engine whose SHA-256 is 64 times "e", which the text written
  // on the next line does not hash to.
  InstallFixture fixture(std::string(64, 'e'));
  write_file(fixture.context.engine_path, "not the engine this launcher was built with");
  const std::string release = fixture.publisher.envelope(ReleaseBuilder("1.0.0").payload());
  auto run = run_pipeline(fixture.context, release, false);
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().text(),
            "The bundled update engine is missing or modified. Reinstall the launcher");
  // The one stage text shows that the run got as far as preparing and stopped before any download
  // was reported. texts() folds repeats, so several equal updates would also pass.
  EXPECT_EQ(run.texts(), std::vector<std::string>{"Preparing installation"});
  EXPECT_FALSE(fs::exists(fixture.root / "journal.json"));
}

TEST(PipelineRefusalTest, AnotherProcessHoldingTheLock) {
  InstalledFixture fixture;
  testing::ProgramOptions options;
  options.program = "/usr/bin/flock";
  // flock runs the command only once it holds the lock, so reading "locked" proves that the lock
  // is taken. The sleep then keeps it held while the pipeline runs.
  options.args = {(fixture.root / ".launcher.lock").string(), "-c", "echo locked; sleep 30"};
  options.hold_output = true;
  testing::RunningProgram holder(options);
  ASSERT_TRUE(holder.wait_for_output("locked"));
  const std::string next =
      fixture.publisher.envelope(ReleaseBuilder("1.1.0").sequence(6).payload());
  auto run = run_pipeline(fixture.context, next, false);
  ASSERT_FALSE(run.status);
  EXPECT_TRUE(run.status.error().text().starts_with(
      "Brimhold or another launcher operation is already running"))
      << run.status.error().text();
  // The lock is tried before any progress is reported: not even "Preparing installation" arrives,
  // unlike in the engine test above.
  EXPECT_TRUE(run.updates.empty());
}

// The game runs from `current`, started outside the launcher; the release spells its file name
// in lower case, as a publisher may.
TEST(PipelineRefusalTest, TheGameRunning) {
  InstallFixture fixture;
  // A real program serves as the game's content, so that the installed file can be started and
  // stays alive for the 30 seconds passed to it below.
  const std::string program = read_file("/bin/sleep");
  auto installed =
      sign_release(fixture, ReleaseBuilder("1.0.0").sequence(5).files({{"brimhold.exe", program}}));
  write_file(fixture.root / ".brimhold-install-v1",
             "Brimhold managed game installation, format 1\n");
  write_game_tree(fixture.root / "current", installed);
  // Starting the file needs execute permission, so the owner gets read, write and execute before
  // it is run.
  fs::permissions(fixture.root / "current/brimhold.exe", fs::perms::owner_all);
  testing::ProgramOptions options;
  options.program = fixture.root / "current/brimhold.exe";
  options.args = {"30"};
  testing::RunningProgram game(options);
  const std::string next =
      fixture.publisher.envelope(ReleaseBuilder("1.1.0").sequence(6).payload());
  auto run = run_pipeline(fixture.context, next, false);
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().text(), "Close Brimhold before updating or repairing it");
  auto repair = run_pipeline(fixture.context, next, true);
  ASSERT_FALSE(repair.status);
  EXPECT_EQ(repair.status.error().text(), "Close Brimhold before updating or repairing it");
}

// A release whose declared sizes no disk here can hold: the run stops before anything is staged
// or downloaded. The sizes are only numbers in the signed record; no such files exist.
TEST(PipelineRefusalTest, TooLittleFreeSpace) {
  // With the engine digest this build expects and the built launcher, the run gets past the engine
  // check that stops the tests above and reaches the disk space check.
  InstallFixture fixture(compiled_in_settings().engine_sha256_hex,
                         built_program("bin/brimhold-launcher"));
  ReleaseBuilder builder("1.0.0");
  auto payload = builder.json();
  // 64 GiB, or 68,719,476,736 bytes. The shift is made on a 64-bit value because 36 places do not
  // fit a 32-bit int.
  const std::uint64_t file_bytes = std::uint64_t{1} << 36;
  payload["files"] = nlohmann::ordered_json::array();
  for (const char* path : {"brimhold.exe", "a.pak", "b.pak", "c.pak"}) {
    payload["files"].push_back(
        {{"path", path}, {"bytes", file_bytes}, {"sha256", std::string(64, 'a')}});
  }
  // Four files of 64 GiB make 256 GiB, so the declared total agrees with the file list.
  payload["installed_bytes"] = 4 * file_bytes;
  payload["full"]["bytes"] = file_bytes;
  const std::string envelope = fixture.publisher.envelope(payload.dump());
  auto run = run_pipeline(fixture.context, envelope, false);
  ASSERT_FALSE(run.status);
  // 2 x 256 GiB + 64 GiB + the signature file + 256 MiB.
  EXPECT_EQ(run.status.error().text(),
            "Insufficient free space. This update needs approximately 576.25 GiB of temporary "
            "free space");
  EXPECT_FALSE(fs::exists(fixture.root / "journal.json"));
  EXPECT_FALSE(fs::exists(fixture.root / "cache"));
}

// Twice the installed size, plus package and signature, plus 256 MiB: 2 x 1,073,741,824 +
// 268,435,456 + 0 + 268,435,456 = 2,684,354,560.
TEST(DiskSpaceTest, NeedAndItsMessage) {
  Release release;
  release.installed_bytes = 1'073'741'824;
  release.signature.bytes = 0;
  const Artifact package{.path = "", .bytes = 268'435'456, .sha256 = ""};
  auto need = disk_need(release, package);
  ASSERT_TRUE(need);
  EXPECT_EQ(*need, 2'684'354'560u);  // two and a half GiB
  // Exactly the needed space is enough; one byte less, tested below, is refused.
  EXPECT_TRUE(check_free_space(*need, *need));
  EXPECT_TRUE(check_free_space(*need, *need + 1));
  auto short_by_one = check_free_space(*need, *need - 1);
  ASSERT_FALSE(short_by_one);
  EXPECT_EQ(short_by_one.error().text(),
            "Insufficient free space. This update needs approximately 2.50 GiB of temporary free "
            "space");

  // The pairs overflow at different steps. Doubling 2^63 already exceeds 64 bits, while doubling
  // 2^63 - 1 gives 2^64 - 2, which still fits until the package size is added.
  for (auto [installed, package_bytes] :
       {std::pair<std::uint64_t, std::uint64_t>{UINT64_MAX / 2 + 1, 0},
        std::pair<std::uint64_t, std::uint64_t>{UINT64_MAX / 2, UINT64_MAX / 2}}) {
    release.installed_bytes = installed;
    auto overflow = disk_need(release, Artifact{.path = "", .bytes = package_bytes, .sha256 = ""});
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error().text(), "Release disk requirements overflow");
  }
}

TEST(DiskSpaceTest, AFileTheDriveCannotHoldIsRefusedBeforeTheDownload) {
  // 4,294,967,295 bytes, one below 4 GiB. It is handed to the check as the limit, so no FAT32
  // drive is needed.
  constexpr std::uint64_t FAT32_LARGEST = 0xFFFF'FFFFULL;
  struct Case {
    const char* what;
    std::uint64_t package;
    std::uint64_t signature;
    std::uint64_t file;
    bool refused;
  };
  // The first row sits exactly on the limit and must pass. Each other row puts a single size one
  // byte over it, so a check that skipped the package, the signature or the game files would fail
  // its own row.
  const Case cases[] = {
      {"every file below 4 GiB", FAT32_LARGEST, 1'000, FAT32_LARGEST, false},
      {"a package of 4 GiB", FAT32_LARGEST + 1, 1'000, 10, true},
      {"a signature file of 4 GiB", 10, FAT32_LARGEST + 1, 10, true},
      {"a game file of 4 GiB", 10, 1'000, FAT32_LARGEST + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Release release;
    release.signature.bytes = c.signature;
    // The large file comes second, after a tiny one, so looking only at the first entry would miss
    // it.
    release.files = {FileEntry{.path = "small.dat", .bytes = 1, .sha256 = ""},
                     FileEntry{.path = "data.pak", .bytes = c.file, .sha256 = ""}};
    const Artifact package{.path = "", .bytes = c.package, .sha256 = ""};
    auto checked = check_file_size_limit(release, package, FAT32_LARGEST);
    EXPECT_EQ(!checked, c.refused);
    if (!checked) {
      EXPECT_EQ(checked.error().text(),
                "The game folder's drive uses FAT32, which cannot hold files of 4 GiB or more, "
                "and this release has such a file. Choose a game folder on an NTFS or exFAT "
                "drive");
    }
  }
}

}  // namespace
}  // namespace brimhold
