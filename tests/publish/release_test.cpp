// The release command, run as the real program: the content tree it publishes is read back
// with the launcher's rules, and its packages are applied by the real update engine.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness/program_runner.hpp"
#include "harness/release_fixture.hpp"
#include "harness/temp_dir.hpp"
#include "platform/folder_lock.hpp"
#include "release/release_limits.hpp"
#include "release/signed_release.hpp"
#include "support/hex.hpp"
#include "support/sha256.hpp"

namespace brimhold {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::uint64_t DAY = 86'400;

struct GameFile {
  std::string path;
  std::string content;
  bool executable = false;
};

// What the launcher and the engine care about of one installed file.
struct FileState {
  std::string content;
  bool executable = false;
  bool operator==(const FileState&) const = default;
};

// Bytes that do not compress: a simple generator, the same for the same seed.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint64_t state = seed * 0x9e3779b97f4a7c15ULL + 1;
  for (char& c : bytes) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    c = static_cast<char>(state >> 56);
  }
  return bytes;
}

void make_game(const fs::path& folder, const std::vector<GameFile>& files) {
  fs::create_directories(folder);
  for (const auto& file : files) {
    write_file(folder / file.path, file.content);
    fs::permissions(folder / file.path, file.executable ? fs::perms(0755) : fs::perms(0644));
  }
}

// Every regular file below `folder` by its "/"-separated relative path; anything else fails.
std::map<std::string, FileState> read_tree(const fs::path& folder) {
  std::map<std::string, FileState> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_directory() && !entry.is_symlink()) {
      continue;
    }
    const std::string relative = fs::relative(entry.path(), folder).generic_string();
    EXPECT_TRUE(entry.is_regular_file() && !entry.is_symlink()) << relative;
    const bool executable =
        (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
    tree[relative] = {read_file(entry.path()), executable};
  }
  return tree;
}

std::map<std::string, FileState> tree_of(const std::vector<GameFile>& files) {
  std::map<std::string, FileState> tree;
  for (const auto& file : files) {
    tree[file.path] = {file.content, file.executable};
  }
  return tree;
}

// The names in one folder.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// `text` with every "{game}" replaced by `game`.
std::string with_game(std::string text, const std::string& game) {
  for (auto at = text.find("{game}"); at != std::string::npos; at = text.find("{game}")) {
    text.replace(at, 6, game);
  }
  return text;
}

const std::vector<GameFile> GAME_1 = {
    {"Brimhold.exe", "MZ game executable 1.0 " + noise(4096, 1), true},
    {"bin/helper.sh", "#!/bin/sh\necho helper\n", true},
    {"Data/levels/one.dat", noise(300'000, 2)},
    {"Data/levels/two.dat", std::string(50'000, 'w') + "two"},
    {"Data/empty.bin", ""},
    {"readme.txt", "Brimhold 1.0: read me first, then read me again.\n"},
};

// The next version: changed in place, grown, shrunk, removed, added, kept and empty files.
std::vector<GameFile> game_2() {
  std::string level = GAME_1[2].content;
  for (std::size_t i = 100'000; i < 110'000; ++i) {
    level[i] = static_cast<char>(level[i] ^ 0x5a);
  }
  level += noise(20'000, 3);
  return {
      {"Brimhold.exe", "MZ game executable 2.0 " + noise(4096, 1), true},
      {"bin/helper.sh", "#!/bin/sh\necho helper\n", true},
      {"bin/tool", "#!/bin/sh\necho tool\n", true},
      {"Data/levels/one.dat", level},
      {"Data/levels/three.dat", noise(70'000, 4)},
      {"Data/empty.bin", ""},
      {"readme.txt", "Brimhold 2.0\n"},
  };
}

class ReleaseTest : public ::testing::Test {
 protected:
  // The publisher keeps its file digests in the test's folder, not the user's.
  // `open_file_limit` as in testing::ProgramOptions.
  ProgramRun publish(const std::vector<std::string>& args, unsigned open_file_limit = 0) {
    testing::ProgramOptions options;
    options.program = testing::built_program("bin/brimhold-publish");
    options.args = args;
    options.cwd = dir.path();
    options.env = {{"XDG_DATA_HOME", (dir / "local-data").string()}};
    options.open_file_limit = open_file_limit;
    return testing::run_program(options);
  }

  // The engine applies `package` to `old` into `out`, as the launcher runs it.
  ProgramRun apply(const fs::path& package, const fs::path& signature, const fs::path& old,
                   const fs::path& out) {
    const fs::path work = out.string() + "-work";
    return testing::run_program(
        testing::built_program("bin/tools/butler"), dir.path(),
        {"apply", "--staging-dir", work.string(), "--dir", out.string(), "--signature",
         signature.string(), package.string(), old.string()});
  }

  // The tree the engine builds from `package` of `version` applied to `old` (an empty folder
  // when not given) into dir/`out`; empty when the engine fails.
  std::map<std::string, FileState> built_tree(const std::string& version,
                                              const std::string& package, const std::string& out,
                                              const fs::path& old = {}) {
    const fs::path from = old.empty() ? dir / (out + "-from") : old;
    fs::create_directories(from);
    ProgramRun run = apply(version_folder(version) / package,
                           version_folder(version) / "full.pwr.sig", from, dir / out);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.exit_code == 0 ? read_tree(dir / out) : std::map<std::string, FileState>{};
  }

  // Makes a key pair in dir/`folder` and returns the public key's hex digits.
  std::string make_keys(const std::string& folder = "keys") {
    ProgramRun keygen = publish({"keygen", "--out", folder});
    EXPECT_EQ(keygen.exit_code, 0) << keygen.err;
    std::string text = read_file(dir / (folder + "/publisher.pub"));
    return text.substr(0, 64);
  }

  ProgramRun release(const std::string& version, const std::string& sequence,
                     const std::string& game, std::vector<std::string> more = {},
                     const std::string& out = "content") {
    std::vector<std::string> args = {"release",   "--key",      "keys/publisher.key",
                                     "--version", version,      "--sequence",
                                     sequence,    "--game-dir", game,
                                     "--out",     out};
    args.insert(args.end(), more.begin(), more.end());
    return publish(args);
  }

  fs::path feed() const { return dir / "content/downloads/launcher-feed.json"; }
  fs::path version_folder(const std::string& version) const {
    return dir / "content/downloads/launcher-content" / version;
  }

  Release read_feed(const std::string& key_hex) {
    auto key = decode_sha256_hex(key_hex);
    EXPECT_TRUE(key);
    auto release = read_signed_release(read_file(feed()), *key, testing::unix_now(), 0);
    EXPECT_TRUE(release) << release.error().text();
    return release ? *release : Release{};
  }

  // The artifact describes the file the content tree holds for it.
  void expect_artifact(const Artifact& artifact, const std::string& version,
                       const std::string& name) {
    const fs::path file = version_folder(version) / name;
    EXPECT_EQ(artifact.path, "/downloads/launcher-content/" + version + "/" + name);
    EXPECT_EQ(artifact.bytes, fs::file_size(file));
    EXPECT_EQ(artifact.sha256, sha256_hex(read_file(file)));
  }

  TempDir dir;
};

TEST_F(ReleaseTest, FullReleaseIsAcceptedAndTheEngineBuildsTheGameFolderFromIt) {
  const std::string key = make_keys();
  make_game(dir / "game-1.0", GAME_1);
  fs::create_directories(dir / "game-1.0/Saves/empty");  // empty folders are left out

  const std::uint64_t before = testing::unix_now();
  ProgramRun run = release("1.0", "1", "game-1.0");
  const std::uint64_t after = testing::unix_now();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("Published release 1.0 (sequence 1): 6 files, "), std::string::npos)
      << run.out;

  EXPECT_EQ(names_in(dir / "content"), std::set<std::string>{"downloads"});
  EXPECT_EQ(names_in(dir / "content/downloads"),
            (std::set<std::string>{"launcher-feed.json", "launcher-content"}));
  EXPECT_EQ(names_in(dir / "content/downloads/launcher-content"), std::set<std::string>{"1.0"});
  EXPECT_EQ(names_in(version_folder("1.0")), (std::set<std::string>{"full.pwr", "full.pwr.sig"}));

  // The feed is the envelope; the verify command accepts it.
  ProgramRun verify = publish({"verify", "--key", key, feed().string()});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  std::uint64_t installed = 0;
  for (const auto& file : GAME_1) {
    installed += file.content.size();
  }
  EXPECT_EQ(verify.out, "Release 1.0 accepted: sequence 1, 6 files, " + std::to_string(installed) +
                            " installed bytes\n");

  const Release release = read_feed(key);
  EXPECT_EQ(release.schema_version, 1u);
  EXPECT_EQ(release.channel, "playtest");
  EXPECT_EQ(release.sequence, 1u);
  EXPECT_EQ(release.version, "1.0");
  EXPECT_GE(release.protocol_version, MIN_PROTOCOL_VERSION);
  EXPECT_LE(release.protocol_version, MAX_PROTOCOL_VERSION);
  EXPECT_GE(release.published_at, before);
  EXPECT_LE(release.published_at, after);
  EXPECT_EQ(release.expires_at - release.published_at, 30 * DAY);
  EXPECT_EQ(release.installed_bytes, installed);
  expect_artifact(release.full, "1.0", "full.pwr");
  expect_artifact(release.signature, "1.0", "full.pwr.sig");
  EXPECT_TRUE(release.patches.empty());
  // Every file, bytewise by path, with its size and digest.
  const std::vector<std::string> order = {"Brimhold.exe",        "Data/empty.bin",
                                          "Data/levels/one.dat", "Data/levels/two.dat",
                                          "bin/helper.sh",       "readme.txt"};
  ASSERT_EQ(release.files.size(), order.size());
  const auto expected = tree_of(GAME_1);
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(release.files[i].path, order[i]);
    EXPECT_EQ(release.files[i].bytes, expected.at(order[i]).content.size());
    EXPECT_EQ(release.files[i].sha256, sha256_hex(expected.at(order[i]).content));
  }

  // The engine builds exactly the game files, executable bits included, from an empty folder.
  EXPECT_EQ(built_tree("1.0", "full.pwr", "installed"), expected);
}

// The publisher holds a bounded number of open files whatever the game's: a game of 6,000 files
// in nested folders (near the most a release record lists) is published, and renewed with a
// patch from its own folder, under an open-file limit of 256.
TEST_F(ReleaseTest, AGameOfManyFilesIsPublishedUnderALowOpenFileLimit) {
  make_keys();
  std::vector<GameFile> files = {{"Brimhold.exe", "MZ game executable " + noise(4096, 1), true}};
  for (int i = 0; i < 6000; ++i) {
    files.push_back({"area" + std::to_string(i % 5) + "/set" + std::to_string(i % 11) + "/part" +
                         std::to_string(i / 1000) + "/asset" + std::to_string(i) + ".dat",
                     "asset " + std::to_string(i) + noise(100 + i % 200, i)});
  }
  make_game(dir / "game", files);
  constexpr unsigned OPEN_FILE_LIMIT = 256;
  const auto release_under_limit = [&](const std::string& version, const std::string& sequence,
                                       std::vector<std::string> more) {
    std::vector<std::string> args = {"release",   "--key",      "keys/publisher.key",
                                     "--version", version,      "--sequence",
                                     sequence,    "--game-dir", "game",
                                     "--out",     "content"};
    args.insert(args.end(), more.begin(), more.end());
    return publish(args, OPEN_FILE_LIMIT);
  };
  ProgramRun first = release_under_limit("1.0", "1", {});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.out.find("Published release 1.0 (sequence 1): 6001 files, "), std::string::npos)
      << first.out;
  ProgramRun renewal = release_under_limit("1.0-r2", "2", {"--patch-from", "1.0=game"});
  ASSERT_EQ(renewal.exit_code, 0) << renewal.err;
  EXPECT_TRUE(fs::is_regular_file(version_folder("1.0-r2") / "full.pwr"));
}

TEST_F(ReleaseTest, PatchFromAnOlderVersionTurnsItsTreeIntoTheNewOne) {
  const std::string key = make_keys();
  make_game(dir / "game-1.0", GAME_1);
  ASSERT_EQ(release("1.0", "1", "game-1.0").exit_code, 0);
  const std::string full_1 = read_file(version_folder("1.0") / "full.pwr");
  // Left by an interrupted run: cleaned up by the next one.
  write_file(dir / "content/downloads/launcher-content/.publishing-1.5/full.pwr.writing", "x");

  const auto files_2 = game_2();
  make_game(dir / "game-2.0", files_2);
  ProgramRun run =
      release("2.0", "2", "game-2.0", {"--patch-from", "1.0=game-1.0", "--valid-days", "7"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("from-1.0.pwr"), std::string::npos) << run.out;

  EXPECT_EQ(names_in(dir / "content/downloads/launcher-content"),
            (std::set<std::string>{"1.0", "2.0"}));
  EXPECT_EQ(names_in(version_folder("2.0")),
            (std::set<std::string>{"full.pwr", "full.pwr.sig", "from-1.0.pwr"}));
  EXPECT_EQ(read_file(version_folder("1.0") / "full.pwr"), full_1);

  const Release release = read_feed(key);
  EXPECT_EQ(release.sequence, 2u);
  EXPECT_EQ(release.expires_at - release.published_at, 7 * DAY);
  ASSERT_EQ(release.patches.size(), 1u);
  EXPECT_EQ(release.patches[0].from_version, "1.0");
  expect_artifact(release.patches[0].patch, "2.0", "from-1.0.pwr");
  expect_artifact(release.full, "2.0", "full.pwr");

  // The patch applied to the old version's files gives the new version's files; the old folder
  // is only read.
  EXPECT_EQ(built_tree("2.0", "from-1.0.pwr", "installed", dir / "game-1.0"), tree_of(files_2));
  EXPECT_EQ(read_tree(dir / "game-1.0"), tree_of(GAME_1));
}

TEST_F(ReleaseTest, PatchesOfEveryEffortApplyAndFastIsTheDefault) {
  make_keys();
  make_game(dir / "game-1.0", GAME_1);
  const auto files_2 = game_2();
  make_game(dir / "game-2.0", files_2);
  std::map<std::string, std::string> patches;
  for (const auto& [effort, out] : std::vector<std::pair<std::string, std::string>>{
           {"", "content-default"}, {"fast", "content-fast"}, {"max", "content-max"}}) {
    SCOPED_TRACE(out);
    std::vector<std::string> more = {"--patch-from", "1.0=game-1.0"};
    if (!effort.empty()) {
      more.insert(more.end(), {"--patch-effort", effort});
    }
    ProgramRun run = release("2.0", "2", "game-2.0", more, out);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const fs::path folder = dir / out / "downloads/launcher-content/2.0";
    ProgramRun applied = apply(folder / "from-1.0.pwr", folder / "full.pwr.sig", dir / "game-1.0",
                               dir / (out + "-installed"));
    ASSERT_EQ(applied.exit_code, 0) << applied.err;
    EXPECT_EQ(read_tree(dir / (out + "-installed")), tree_of(files_2));
    patches[effort] = read_file(folder / "from-1.0.pwr");
  }
  EXPECT_EQ(patches["fast"], patches[""]);
  EXPECT_LE(patches["max"].size(), patches["fast"].size());
  EXPECT_EQ(read_tree(dir / "game-1.0"), tree_of(GAME_1));
}

TEST_F(ReleaseTest, ARenewalTakesTheEarlierFullPackageOverAndStillApplies) {
  const std::string key = make_keys();
  make_game(dir / "game", GAME_1);
  ASSERT_EQ(release("1.0", "1", "game").exit_code, 0);

  // The renewal the guide recommends: the same folder as a new version, with a patch from it.
  ProgramRun renewal = release("1.0-r2", "2", "game", {"--patch-from", "1.0=game"});
  ASSERT_EQ(renewal.exit_code, 0) << renewal.err;
  EXPECT_NE(renewal.out.find("Taking unchanged files' frames from"), std::string::npos)
      << renewal.out;
  EXPECT_EQ(read_file(version_folder("1.0-r2") / "full.pwr"),
            read_file(version_folder("1.0") / "full.pwr"));
  expect_artifact(read_feed(key).full, "1.0-r2", "full.pwr");

  // A package damaged since its release no longer has the digest its record gives: the next
  // renewal writes a package of its own and describes that one.
  {
    std::fstream damaged(version_folder("1.0-r2") / "full.pwr",
                         std::ios::in | std::ios::out | std::ios::binary);
    damaged.seekp(200);
    damaged.put('\x5a');
  }
  ProgramRun after_damage = release("1.0-r3", "3", "game", {"--patch-from", "1.0-r2=game"});
  ASSERT_EQ(after_damage.exit_code, 0) << after_damage.err;
  expect_artifact(read_feed(key).full, "1.0-r3", "full.pwr");
  EXPECT_EQ(built_tree("1.0-r3", "full.pwr", "renewed"), tree_of(GAME_1));

  // Another level makes another package, which a later renewal at that level takes over.
  const auto files_2 = game_2();
  make_game(dir / "game-2.0", files_2);
  ProgramRun level_9 = release("2.0", "4", "game-2.0", {"--compression-level", "9"});
  ASSERT_EQ(level_9.exit_code, 0) << level_9.err;
  EXPECT_EQ(built_tree("2.0", "full.pwr", "installed"), tree_of(files_2));
}

// The publisher remembers the digest of the full package it published with the package file's
// device, inode, size and times: a renewal whose earlier package still has them takes it whole
// without reading it. Each renewal remembers its own package as the link left it, a package
// changed in place (size and modification time put back) is read again, and without the memo a
// renewal still works and remembers again.
TEST_F(ReleaseTest, ARenewalTakesTheRememberedPackageWholeOnlyWhileItIsUnchanged) {
  const std::string key = make_keys();
  make_game(dir / "game", GAME_1);
  ASSERT_EQ(release("1.0", "1", "game").exit_code, 0);
  const std::string taken_whole = "whole: unchanged since its digest was read";
  const fs::path memo_folder = dir / "local-data/brimhold-publish/packages";
  ASSERT_EQ(names_in(memo_folder).size(), 1u);

  // renews `from` as `version`; whether it took the remembered package whole.
  std::uint64_t sequence = 1;
  auto renew = [&](const std::string& from, const std::string& version,
                   std::vector<std::string> more = {}) {
    more.insert(more.end(), {"--patch-from", from + "=game"});
    ProgramRun run = release(version, std::to_string(++sequence), "game", more);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    expect_artifact(read_feed(key).full, version, "full.pwr");
    return run.out.find(taken_whole) != std::string::npos;
  };
  auto same_package = [&](const std::string& one, const std::string& other) {
    return fs::equivalent(version_folder(one) / "full.pwr", version_folder(other) / "full.pwr");
  };

  EXPECT_TRUE(renew("1.0", "1.0-r2"));
  EXPECT_TRUE(same_package("1.0", "1.0-r2"));
  EXPECT_TRUE(renew("1.0-r2", "1.0-r3"));  // remembered after its link, not before

  // Changed in place with its size and modification time put back: only its change time tells,
  // and the package is written anew.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past any file system's clock step
  const fs::path package = version_folder("1.0-r3") / "full.pwr";
  struct stat before {};
  ASSERT_EQ(::stat(package.c_str(), &before), 0);
  {
    std::fstream damaged(package, std::ios::in | std::ios::out | std::ios::binary);
    damaged.seekp(200);
    damaged.put('\x5a');
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, package.c_str(), times, 0), 0);
  EXPECT_FALSE(renew("1.0-r3", "1.0-r4"));
  EXPECT_FALSE(same_package("1.0-r3", "1.0-r4"));
  EXPECT_EQ(built_tree("1.0-r4", "full.pwr", "after-change"), tree_of(GAME_1));

  // Without the memo the earlier package is read whole, taken over, and remembered again.
  fs::remove_all(memo_folder);
  EXPECT_FALSE(renew("1.0-r4", "1.0-r5"));
  EXPECT_TRUE(same_package("1.0-r4", "1.0-r5"));
  EXPECT_TRUE(renew("1.0-r5", "1.0-r6"));

  // A remembered package of another level or format is not the package asked for.
  EXPECT_FALSE(renew("1.0-r6", "1.0-r7", {"--compression-level", "9"}));
  EXPECT_FALSE(same_package("1.0-r6", "1.0-r7"));
  EXPECT_FALSE(renew("1.0-r7", "1.0-r8", {"--compression-level", "9", "--package-format", "1"}));
  EXPECT_EQ(read_file(version_folder("1.0-r8") / "full.pwr")[8], '\x01');
  EXPECT_EQ(built_tree("1.0-r8", "full.pwr", "format-1"), tree_of(GAME_1));
}

// A renewal takes the digests of files left alone since the last release from what that release
// read; a file rewritten in place with its size and modification time put back is read again,
// and the release carries its new bytes.
TEST_F(ReleaseTest, ARenewalReadsAgainWhatChangedEvenWithTheSameSizeAndTime) {
  make_keys();
  make_game(dir / "game", GAME_1);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // the files settle
  ASSERT_EQ(release("1.0", "1", "game").exit_code, 0);
  ASSERT_EQ(names_in(dir / "local-data/brimhold-publish/digests").size(), 1u);

  const fs::path changed = dir / "game/Data/levels/one.dat";
  struct stat before {};
  ASSERT_EQ(::stat(changed.c_str(), &before), 0);
  std::string bytes = read_file(changed);
  bytes[10] = static_cast<char>(bytes[10] ^ 0x01);
  {
    std::ofstream out(changed, std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, changed.c_str(), times, 0), 0);

  ProgramRun renewal = release("1.0-r2", "2", "game", {"--patch-from", "1.0=game"});
  ASSERT_EQ(renewal.exit_code, 0) << renewal.err;
  EXPECT_EQ(built_tree("1.0-r2", "full.pwr", "installed")["Data/levels/one.dat"].content, bytes);
  EXPECT_EQ(read_tree(dir / "installed"), read_tree(dir / "game"));
}

// For players whose update engine reads nothing newer than an earlier format: the full package
// and the patch are written in that layout and both apply. Each release takes over what it can of
// the one before (of another format: nothing; format 1 has no frame digests) and still applies.
TEST_F(ReleaseTest, ReleasesAndPatchesOfEveryEarlierFormatApply) {
  make_keys();
  make_game(dir / "game-1.0", GAME_1);
  const auto files_2 = game_2();
  make_game(dir / "game-2.0", files_2);
  auto format_of = [](const fs::path& package) {
    const std::string bytes = read_file(package);
    return bytes.size() >= 12 ? static_cast<unsigned char>(bytes[8]) : -1;
  };
  int sequence = 0;
  for (const int format : {1, 2, 3}) {
    SCOPED_TRACE(format);
    const std::string old_version = "1.0-f" + std::to_string(format);
    const std::string new_version = "2.0-f" + std::to_string(format);
    const std::vector<std::string> layout = {"--package-format", std::to_string(format)};
    ProgramRun first = release(old_version, std::to_string(++sequence), "game-1.0", layout);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    std::vector<std::string> with_patch = layout;
    with_patch.insert(with_patch.end(), {"--patch-from", old_version + "=game-1.0"});
    ProgramRun second = release(new_version, std::to_string(++sequence), "game-2.0", with_patch);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    const std::string patch = "from-" + old_version + ".pwr";
    EXPECT_EQ(format_of(version_folder(old_version) / "full.pwr"), format);
    EXPECT_EQ(format_of(version_folder(new_version) / "full.pwr"), format);
    EXPECT_EQ(format_of(version_folder(new_version) / patch), format);

    EXPECT_EQ(built_tree(new_version, "full.pwr", "from-nothing-" + std::to_string(format)),
              tree_of(files_2));
    EXPECT_EQ(built_tree(new_version, patch, "patched-" + std::to_string(format), dir / "game-1.0"),
              tree_of(files_2));
  }
}

TEST_F(ReleaseTest, RefusalsNameTheProblemAndPublishNothing) {
  make_keys();
  const std::vector<GameFile> base = {{"Brimhold.exe", "game", true}, {"data/a.bin", "abc"}};
  make_game(dir / "game", base);
  ASSERT_EQ(release("1.0", "5", "game").exit_code, 0);
  const std::string feed_before = read_file(feed());

  struct Case {
    std::string name;
    std::vector<GameFile> files;  // the game folder; `base` when empty
    std::function<void(const fs::path&)> prepare;
    std::vector<std::string> args;  // version, sequence and further options
    std::string last_line;          // {game} stands for the case's game folder
    std::string out = "content";
  };
  const std::string own = "--patch-from";
  const Case cases[] = {
      {"device",
       {},
       [](const fs::path& g) { write_file(g / "Data/CON.txt", "x"); },
       {"2.0", "6"},
       "Game file cannot be published: Data/CON.txt: Windows device names are not allowed"},
      {"backslash",
       {},
       [](const fs::path& g) { write_file(g / "a\\b", "x"); },
       {"2.0", "6"},
       "Game file cannot be published: a\\b: Unsafe Windows game file path"},
      {"reserved",
       {},
       [](const fs::path& g) { write_file(g / ".launcher-x", "x"); },
       {"2.0", "6"},
       "Game file cannot be published: .launcher-x: Reserved launcher file path"},
      {"non-ascii",
       {},
       [](const fs::path& g) { write_file(g / "Data/caf\xc3\xa9.txt", "x"); },
       {"2.0", "6"},
       "Game file cannot be published: Data/caf\\xc3\\xa9.txt: Invalid game file path"},
      {"line feed",
       {},
       [](const fs::path& g) { write_file(g / "two\nlines", "x"); },
       {"2.0", "6"},
       "Game file cannot be published: two\\x0alines: Unsafe Windows game file path"},
      {"link",
       {},
       [](const fs::path& g) { fs::create_symlink("data/a.bin", g / "linked.dat"); },
       {"2.0", "6"},
       "Game file cannot be published: linked.dat: Symbolic links are not allowed"},
      {"folder link",
       {},
       [](const fs::path& g) { fs::create_directory_symlink("data", g / "more"); },
       {"2.0", "6"},
       "Game file cannot be published: more: Symbolic links are not allowed"},
      {"case",
       {},
       [](const fs::path& g) { write_file(g / "DATA/A.BIN", "x"); },
       {"2.0", "6"},
       "Game files DATA/A.BIN and data/a.bin would be the same file on Windows (their names "
       "differ only in letter case)"},
      {"file as folder",
       {},
       [](const fs::path& g) { write_file(g / "Data", "x"); },
       {"2.0", "6"},
       "Game file Data would have the same name as the folder holding data/a.bin on Windows "
       "(their names differ only in letter case)"},
      {"no executable",
       {{"bin/brimhold.exe", "game"}},
       nullptr,
       {"2.0", "6"},
       "Game folder {game} has no brimhold.exe at its top level (in any letter case): the "
       "launcher starts it"},
      {"all empty",
       {{"BRIMHOLD.EXE", ""}},
       nullptr,
       {"2.0", "6"},
       "The files of game folder {game} are all empty: a release holds at least one byte"},
      {"version exists",
       {},
       nullptr,
       {"1.0", "6"},
       "Version folder content/downloads/launcher-content/1.0 exists already; a published "
       "version is never replaced"},
      {"same sequence",
       {},
       nullptr,
       {"2.0", "5"},
       "The feed content/downloads/launcher-feed.json holds release 1.0 with sequence 5: a new "
       "release needs a greater sequence (the launcher refuses a reused or older one)"},
      {"older sequence",
       {},
       nullptr,
       {"2.0", "4"},
       "The feed content/downloads/launcher-feed.json holds release 1.0 with sequence 5: a new "
       "release needs a greater sequence (the launcher refuses a reused or older one)"},
      {"patch from itself",
       {},
       nullptr,
       {"2.0", "6", own, "2.0=game"},
       "--patch-from 2.0 names the release's own version"},
      {"patch twice",
       {},
       nullptr,
       {"2.0", "6", own, "1.0=game", own, "1.0=game"},
       "--patch-from 1.0 is given twice"},
      {"patch case",
       {},
       nullptr,
       {"2.0", "6", own, "1.0a=game", own, "1.0A=game"},
       "--patch-from versions 1.0a and 1.0A differ only in letter case; their patch files "
       "would be one file on a case-insensitive file system"},
      {"old folder",
       {},
       nullptr,
       {"2.0", "6", own, "1.0=missing"},
       "--patch-from 1.0: Game folder missing does not exist"},
      {"content in game",
       {},
       nullptr,
       {"2.0", "6"},
       "The content folder {game}/content must not be inside the game folder {game}",
       "{game}/content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string game = "game-" + std::to_string(&c - cases);
    make_game(dir / game, c.files.empty() ? base : c.files);
    if (c.prepare) {
      c.prepare(dir / game);
    }
    const std::vector<std::string> more(c.args.begin() + 2, c.args.end());
    ProgramRun run = release(c.args[0], c.args[1], game, more, with_game(c.out, game));
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.last_error_line(), with_game(c.last_line, game));
    EXPECT_FALSE(fs::exists(dir / game / "content"));
  }

  // A second publisher into the same tree is refused while the first runs.
  auto held = platform::lock_folder_now(dir / "content");
  ASSERT_TRUE(held && *held);
  ProgramRun locked = release("2.0", "6", "game");
  held->reset();
  EXPECT_EQ(locked.exit_code, 1);
  EXPECT_EQ(locked.last_error_line(), "Another release is being published into content");

  // Nothing of any refused release was published.
  EXPECT_EQ(read_file(feed()), feed_before);
  EXPECT_EQ(names_in(dir / "content/downloads"),
            (std::set<std::string>{"launcher-feed.json", "launcher-content"}));
  EXPECT_EQ(names_in(dir / "content/downloads/launcher-content"), std::set<std::string>{"1.0"});
}

TEST_F(ReleaseTest, AFeedOfAnotherKeyDoesNotHoldTheSequenceBack) {
  make_keys("old-keys");
  make_game(dir / "game", {{"Brimhold.exe", "game", true}});
  ProgramRun first = publish({"release", "--key", "old-keys/publisher.key", "--version", "1.0",
                              "--sequence", "9", "--game-dir", "game", "--out", "content"});
  ASSERT_EQ(first.exit_code, 0) << first.err;

  const std::string key = make_keys();
  ProgramRun run = release("2.0", "1", "game", {"--protocol-version", "43"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("does not authenticate with this key"), std::string::npos) << run.out;
  const Release release = read_feed(key);
  EXPECT_EQ(release.version, "2.0");
  EXPECT_EQ(release.sequence, 1u);
  EXPECT_EQ(release.protocol_version, 43u);
}

TEST_F(ReleaseTest, AGameExecutableOfAnotherCaseOrWithoutItsBitIsPublishedWithNotes) {
  make_keys();
  make_game(dir / "game", {{"brimhold.exe", "game", false}});
  ProgramRun run = release("1.0", "1", "game");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("Note: the game executable is named brimhold.exe; the launcher starts "
                         "Brimhold.exe"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Note: brimhold.exe has no executable bit in the game folder; it is "
                         "published executable"),
            std::string::npos)
      << run.out;
  const auto built = built_tree("1.0", "full.pwr", "built");
  ASSERT_TRUE(built.contains("brimhold.exe"));
  EXPECT_TRUE(built.at("brimhold.exe").executable);
}

TEST_F(ReleaseTest, WrongCommandLinesAreUsageErrors) {
  make_game(dir / "game", {{"Brimhold.exe", "game", true}});
  const std::vector<std::string> common = {"release", "--key", "k",      "--game-dir",
                                           "game",    "--out", "content"};
  const std::vector<std::string> wrong[] = {
      {"--version", "1.0"},
      {"--sequence", "1"},
      {"--version", "1.0", "--sequence", "0"},
      {"--version", "1.0", "--sequence", "-1"},
      {"--version", "1.0", "--sequence", "+1"},
      {"--version", "1.0", "--sequence", "1x"},
      {"--version", "1.0", "--sequence", "18446744073709551616"},
      {"--version", "1.0..2", "--sequence", "1"},
      {"--version", ".1", "--sequence", "1"},
      {"--version", "1.0", "--sequence", "1", "--valid-days", "0"},
      {"--version", "1.0", "--sequence", "1", "--valid-days", "121"},
      {"--version", "1.0", "--sequence", "1", "--valid-days", "-1"},
      {"--version", "1.0", "--sequence", "1", "--protocol-version", "38"},
      {"--version", "1.0", "--sequence", "1", "--protocol-version", "44"},
      {"--version", "1.0", "--sequence", "1", "--patch-from", "0.9"},
      {"--version", "1.0", "--sequence", "1", "--patch-from", "=old"},
      {"--version", "1.0", "--sequence", "1", "--patch-from", "0..9=old"},
      {"--version", "1.0", "--sequence", "1", "--patch-from", "0.9="},
      {"--version", "1.0", "--sequence", "1", "--patch-from", "0.9=a", "0.8=b"},
      {"--version", "1.0", "--sequence", "1", "--compression-level", "0"},
      {"--version", "1.0", "--sequence", "1", "--compression-level", "20"},
      {"--version", "1.0", "--sequence", "1", "--compression-level", "-3"},
      {"--version", "1.0", "--sequence", "1", "--package-format", "0"},
      {"--version", "1.0", "--sequence", "1", "--package-format", "5"},
      {"--version", "1.0", "--sequence", "1", "--patch-effort", "slow"},
      {"--version", "1.0", "--sequence", "1", "--patch-effort", "MAX"},
      {"--version", "1.0", "--sequence", "1", "--patch-effort", ""},
  };
  for (const auto& args : wrong) {
    std::vector<std::string> all = common;
    all.insert(all.end(), args.begin(), args.end());
    ProgramRun run = publish(all);
    EXPECT_EQ(run.exit_code, 2) << args.back() << ": " << run.err;
    EXPECT_NE(run.err.find("Usage:"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(dir / "content"));
}

}  // namespace
}  // namespace brimhold
