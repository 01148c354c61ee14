// brimhold-publish launcher-release: the launcher's files and their signed record in the content
// tree, and what it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "harness/program_runner.hpp"
#include "harness/release_fixture.hpp"
#include "harness/temp_dir.hpp"
#include "release/launcher_release.hpp"
#include "support/hex.hpp"
#include "support/sha256.hpp"

namespace brimhold {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Each test gets a fresh object of this class, and so its own temporary folder with the three
// source files but no keys or content tree. The programs run with that folder as their working
// folder, which is why the tests can pass relative paths such as keys and content.
class LauncherReleaseCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir / "dist/setup.exe", "the setup");
    write_file(dir / "dist/launcher.tar.gz", "the archive");
    write_file(dir / "dist/launcher.deb", "the package");
  }

  ProgramRun publish(const std::vector<std::string>& args) const {
    return testing::run_program(testing::built_program("bin/brimhold-publish"), dir.path(), args);
  }
  // Makes keys in dir/`folder` and returns the public key.
  Digest make_keys(const std::string& folder = "keys") const {
    // EXPECT rather than ASSERT, because gtest's fatal checks return without a value and do not
    // compile in a function that returns one.
    EXPECT_EQ(publish({"keygen", "--out", folder}).exit_code, 0);
    std::string text = read_file(dir / folder / "publisher.pub");
    // The file ends in a line feed, which has to go before decoding. The remaining 64 hex digits
    // are a 32-byte Ed25519 key, the same size as a SHA-256 digest, so the digest decoder can read
    // them.
    text.pop_back();
    return *decode_sha256_hex(text);
  }
  ProgramRun release(const std::string& version, const std::string& sequence,
                     const std::string& keys = "keys") const {
    // Just the version, sequence and key folder vary. The output folder is fixed, so a second call
    // in one test meets the feed and version folders the first one left.
    return publish({"launcher-release", "--key", keys + "/publisher.key", "--version", version,
                    "--sequence", sequence, "--windows-setup", "dist/setup.exe", "--linux-archive",
                    "dist/launcher.tar.gz", "--linux-package", "dist/launcher.deb", "--out",
                    "content"});
  }
  LauncherRelease read_feed(const Digest& key) const {
    auto read = read_signed_launcher_release(
        read_file(dir / "content/downloads/launcher-update.json"), key, testing::unix_now());
    EXPECT_TRUE(read) << read.error().text();
    return read ? *read : LauncherRelease{};
  }

  TempDir dir;
};

TEST_F(LauncherReleaseCommandTest, PublishesTheFilesAndTheirSignedRecordBesideTheGamesFeed) {
  const Digest key = make_keys();
  const ProgramRun run = release("0.1.5", "1");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("Published launcher release 0.1.5 (sequence 1)"), std::string::npos);

  const LauncherRelease published = read_feed(key);
  EXPECT_EQ(published.version, "0.1.5");
  EXPECT_EQ(published.sequence, 1u);
  // No validity option was passed, so this is the default: 30 days of 86,400 seconds, 2,592,000 in
  // all.
  EXPECT_EQ(published.expires_at - published.published_at, 30u * 86'400);
  struct Expected {
    LauncherFileKind kind;
    const char* name;
    const char* content;
  };
  for (const Expected& file :
       {Expected{LauncherFileKind::WindowsSetup, "BrimholdLauncherSetup-0.1.5.exe", "the setup"},
        Expected{LauncherFileKind::LinuxArchive, "brimhold-launcher-0.1.5-linux-x86_64.tar.gz",
                 "the archive"},
        Expected{LauncherFileKind::LinuxPackage, "brimhold-launcher_0.1.5_amd64.deb",
                 "the package"}}) {
    SCOPED_TRACE(file.name);
    const LauncherFile* listed = published.file(file.kind);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->path, std::string("/downloads/launcher-update/0.1.5/") + file.name);
    EXPECT_EQ(listed->sha256, sha256_hex(file.content));
    EXPECT_EQ(read_file(dir / "content/downloads/launcher-update/0.1.5" / file.name), file.content);
  }
  EXPECT_EQ(release("0.1.6", "2").exit_code, 0);
  EXPECT_EQ(read_feed(key).version, "0.1.6");
}

TEST_F(LauncherReleaseCommandTest, RefusalsPublishNothing) {
  make_keys();
  ASSERT_EQ(release("0.1.5", "5").exit_code, 0);
  const std::string feed = read_file(dir / "content/downloads/launcher-update.json");

  struct Case {
    const char* name;
    ProgramRun run;
    int exit_code;
    std::string last_line;
  };
  // The commands run while this array is filled, in order, so all four are over before the first
  // check below. The first reuses sequence 5; the second has a greater one but meets the 0.1.5
  // folder. Exit code 1 is a refusal with a reason, 2 a wrong command line, whose text is not
  // compared.
  const Case cases[] = {
      {"same sequence", release("0.1.6", "5"), 1,
       "The launcher feed " + (fs::path("content") / "downloads/launcher-update.json").string() +
           " holds sequence 5: a new launcher release needs a greater sequence"},
      {"version published before", release("0.1.5", "6"), 1,
       "Version folder " + (fs::path("content") / "downloads/launcher-update/0.1.5").string() +
           " exists already; a published version is never replaced"},
      {"game-style version", release("0.1.6-rc1", "6"), 2, ""},
      {"no setup",
       publish({"launcher-release", "--key", "keys/publisher.key", "--version", "0.1.6",
                "--sequence", "6", "--out", "content"}),
       2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run.exit_code, c.exit_code) << c.run.out << c.run.err;
    if (!c.last_line.empty()) {
      EXPECT_EQ(c.run.last_error_line(), c.last_line);
    }
  }
  EXPECT_EQ(read_file(dir / "content/downloads/launcher-update.json"), feed);
  std::set<std::string> versions;
  // Listing the folder also catches a leftover under an unexpected name, which a check for 0.1.6
  // alone would miss.
  for (const auto& entry : fs::directory_iterator(dir / "content/downloads/launcher-update")) {
    versions.insert(entry.path().filename().string());
  }
  EXPECT_EQ(versions, std::set<std::string>{"0.1.5"});
}

TEST_F(LauncherReleaseCommandTest, AFeedOfAnotherKeyIsReplaced) {
  make_keys("old-keys");
  ASSERT_EQ(release("0.1.5", "9", "old-keys").exit_code, 0);
  // The second pair goes to the default folder, so release now signs with a new key. The feed in
  // place has sequence 9, yet sequence 1 is accepted: a feed that this key cannot authenticate
  // sets no lower bound.
  const Digest key = make_keys();
  const ProgramRun run = release("0.1.6", "1");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("does not authenticate with this key"), std::string::npos) << run.out;
  EXPECT_EQ(read_feed(key).sequence, 1u);
}

}  // namespace
}  // namespace brimhold
