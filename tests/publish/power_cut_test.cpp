// brimhold-publish writing a release into a content tree on a file system whose power is cut
// after a chosen number of changing operations: whatever survives, the served feed names only
// complete packages (every artifact it names is there with its size and digest), and nothing
// beside the content tree changes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness/power_cut_fs/power_cut_mount.hpp"
#include "harness/program_runner.hpp"
#include "harness/temp_dir.hpp"
#include "release/signed_release.hpp"
#include "support/hex.hpp"
#include "support/sha256.hpp"

namespace brimhold {
namespace {

using testing::PowerCutMount;
using testing::ProgramOptions;
using testing::ProgramRun;
using testing::read_file;
using testing::RunningProgram;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// The build sets the number of cuts. It has to be at least 2, as the spacing of the cut points
// below divides by CUTS - 1.
constexpr int CUTS = BRIMHOLD_PUBLISH_POWER_CUTS;

// Bytes that compress a little, different for each seed.
std::string noise(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned state = seed * 2654435761u + 1;
  for (char& c : bytes) {
    // A linear congruential step; unsigned arithmetic wraps, so a seed gives the same bytes on
    // each run. The low bits of such a generator repeat quickly, so higher ones are used. The
    // result has 61 possible values, from 'A' (65) to '}' (125), which is why it still compresses
    // a little.
    state = state * 1103515245u + 12345u;
    c = static_cast<char>((state >> 16) % 61 + 'A');
  }
  return bytes;
}

// Holds the keys, two game versions and the stored file system between mounts. restore puts a
// saved state into store, a PowerCutMount shows store at mount_point, release builds arguments
// that publish through that mount, and served reads the result from either place.
class PublishPowerCutFixture {
 public:
  PublishPowerCutFixture() {
    const ProgramRun keygen = run_tool({"keygen", "--out", "keys"});
    EXPECT_EQ(keygen.exit_code, 0) << keygen.err;
    key_hex = read_file(dir / "keys/publisher.pub").substr(0, 64);
    for (const auto& [version, seed] : {std::pair{"1.0.0", 1u}, std::pair{"1.1.0", 2u}}) {
      const fs::path game = dir / "games" / version;
      write_file(game / "Brimhold.exe", "#!/bin/sh\necho Brimhold " + std::string(version) + "\n");
      fs::permissions(game / "Brimhold.exe", fs::perms::owner_exec, fs::perm_options::add);
      // The same seed gives both versions an identical shared.pak, while level.pak differs, so the
      // patch covers unchanged and changed data.
      write_file(game / "data/shared.pak", noise(200'000, 7));
      write_file(game / "data/level.pak", noise(120'000, seed));
      write_file(game / "readme.txt", "Brimhold " + std::string(version) + "\n");
    }
    write_file(start / "outside.txt", "the publisher's own notes\n");
  }

  ProgramOptions tool(const std::vector<std::string>& args) const {
    ProgramOptions options;
    options.program = testing::built_program("bin/brimhold-publish");
    options.args = args;
    options.cwd = dir.path();
    // Both folders lie outside the mount, so what the program writes there does not pass through
    // the file system whose changes are counted.
    options.env = {{"HOME", (dir / "home").string()},
                   {"XDG_CACHE_HOME", (dir / "home/cache").string()}};
    options.timeout = std::chrono::seconds(120);
    return options;
  }
  ProgramRun run_tool(const std::vector<std::string>& args) const {
    return testing::run_program(tool(args));
  }
  std::vector<std::string> release(const std::string& version,
                                   const std::vector<std::string>& patch_from) const {
    std::vector<std::string> args = {"release",
                                     "--key",
                                     "keys/publisher.key",
                                     "--version",
                                     version,
                                     "--sequence",
                                     version == "1.0.0" ? "1" : "2",
                                     "--game-dir",
                                     (dir / "games" / version).string(),
                                     "--out",
                                     (mount_point / "content").string()};
    for (const std::string& old : patch_from) {
      args.push_back("--patch-from");
      args.push_back(old + "=" + (dir / "games" / old).string());
    }
    return args;
  }

  // The version the feed below `top`/content names, after checking that every artifact it
  // names is there, whole; "none" without a feed, "damaged: ..." when anything is wrong.
  std::string served(const fs::path& top) const {
    const fs::path content = top / "content";
    const fs::path feed = content / "downloads/launcher-feed.json";
    if (!fs::exists(feed)) {
      return "none";
    }
    auto key = decode_sha256_hex(key_hex);
    auto release = read_signed_release(read_file(feed), *key, std::nullopt, 0);
    if (!release) {
      return "damaged: " + release.error().text();
    }
    std::vector<Artifact> artifacts = {release->full, release->signature};
    for (const Patch& patch : release->patches) {
      artifacts.push_back(patch.patch);
    }
    for (const Artifact& artifact : artifacts) {
      // The recorded path starts with a slash. Without dropping it, the path operator would take
      // it as absolute and discard content.
      const fs::path file = content / artifact.path.substr(1);
      if (!fs::is_regular_file(file)) {
        return "damaged: missing " + artifact.path;
      }
      const std::string bytes = read_file(file);
      if (bytes.size() != artifact.bytes || sha256_hex(bytes) != artifact.sha256) {
        return "damaged: incomplete " + artifact.path;
      }
    }
    return release->version;
  }

  // Replaces store and its .nodes file together, so that no state of the previous round remains.
  // The starting folder has no .nodes file, hence the check. The test calls this with nothing
  // mounted.
  void restore(const fs::path& from) const {
    fs::remove_all(store);
    fs::remove(nodes_of(store));
    fs::copy(from, store, fs::copy_options::recursive);
    if (fs::exists(nodes_of(from))) {
      fs::copy_file(nodes_of(from), nodes_of(store));
    }
  }
  void save(const fs::path& to) const {
    fs::copy(store, to, fs::copy_options::recursive);
    fs::copy_file(nodes_of(store), nodes_of(to));
  }
  static fs::path nodes_of(const fs::path& stored) {
    // Appends to the whole name, so starts/1.0.0 gives starts/1.0.0.nodes; replacing the extension
    // would cut off the last .0.
    return stored.parent_path() / (stored.filename().string() + ".nodes");
  }

  // Has to stay ahead of the paths below, which are initialised from it in order of declaration.
  TempDir dir;
  std::string key_hex;
  fs::path start = dir / "starts/empty";
  fs::path published = dir / "starts/1.0.0";
  fs::path store = dir / "store";
  fs::path mount_point = dir / "mnt";
};

TEST(PublishPowerCutTest, TheServedFeedNamesOnlyCompletePackagesAfterAPowerCut) {
  if (!testing::fuse_device_present()) {
    GTEST_SKIP() << "no /dev/fuse on this machine";
  }
  PublishPowerCutFixture fixture;
  // 1.0.0 published, as the power left it right after.
  fixture.restore(fixture.start);
  {
    PowerCutMount mount(fixture.store, fixture.mount_point);
    const ProgramRun first = fixture.run_tool(fixture.release("1.0.0", {}));
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    mount.unmount();
  }
  ASSERT_EQ(fixture.served(fixture.store), "1.0.0");
  fixture.save(fixture.published);
  const std::string outside = read_file(fixture.store / "outside.txt");

  // A complete run of 1.1.0 with a patch from 1.0.0 counts the changes to spread the cuts over.
  const std::vector<std::string> next = fixture.release("1.1.0", {"1.0.0"});
  // Starts from the same saved state as each cut run, so the count of changes fits them.
  fixture.restore(fixture.published);
  std::uint64_t changes = 0;
  {
    PowerCutMount mount(fixture.store, fixture.mount_point);
    const ProgramRun complete = fixture.run_tool(next);
    ASSERT_EQ(complete.exit_code, 0) << complete.out << complete.err;
    changes = mount.unmount().changes;
  }
  EXPECT_EQ(fixture.served(fixture.store), "1.1.0");

  std::set<std::uint64_t> points;
  for (int i = 0; i < CUTS; ++i) {
    // Spreads the cuts evenly from 0 to changes, both included: 5 cuts over 100 changes give 0,
    // 25, 50, 75 and 100. With few changes the division repeats values, such as 0, 0, 1, 2, 3 for
    // 3 changes, and the set keeps one of each.
    points.insert(changes * static_cast<std::uint64_t>(i) / (CUTS - 1));
  }
  std::map<std::string, int> served;
  std::map<std::string, int> next_runs;
  for (const std::uint64_t point : points) {
    SCOPED_TRACE("power cut after " + std::to_string(point) + " of " + std::to_string(changes) +
                 " changes");
    fixture.restore(fixture.published);
    {
      PowerCutMount mount(fixture.store, fixture.mount_point, point);
      RunningProgram publisher(fixture.tool(next));
      // The wait comes before the kill, so that the cut and not the signal decides how much was
      // written.
      mount.wait_until_frozen(publisher);
      publisher.stop(SIGKILL);
      // SIGKILL on one process does not end its children, so whatever else names the content
      // folder is killed too before the unmount.
      testing::kill_processes_naming(fixture.mount_point / "content");
      mount.unmount();
    }
    const std::string version = fixture.served(fixture.store);
    EXPECT_TRUE(version == "1.0.0" || version == "1.1.0") << version;
    ++served[version];
    EXPECT_EQ(read_file(fixture.store / "outside.txt"), outside);

    // Publishing again afterwards.
    PowerCutMount mount(fixture.store, fixture.mount_point);
    const ProgramRun again = fixture.run_tool(next);
    ++next_runs[again.exit_code == 0 ? "published" : again.last_error_line()];
    // The second run may fail, and its last error line is then tallied. In that case the feed must
    // still name the version that survived the cut; after success it must name 1.1.0. It is read
    // through the mount, which is still up.
    EXPECT_EQ(fixture.served(fixture.mount_point), again.exit_code == 0 ? "1.1.0" : version);
    mount.unmount();
  }
  std::printf(
      "[ power cut ] publishing 1.1.0: %zu cuts over %llu changes; the feed served 1.0.0: "
      "%d, 1.1.0: %d\n",
      points.size(), static_cast<unsigned long long>(changes), served["1.0.0"], served["1.1.0"]);
  for (const auto& [outcome, count] : next_runs) {
    std::printf("[ power cut ] publishing again: %s: %d\n", outcome.c_str(), count);
  }
  // Both outcomes have to occur, or the cuts would all lie on one side of the feed's change and
  // prove little. An outcome that was not seen reads as 0 here.
  EXPECT_GT(served["1.0.0"], 0);
  EXPECT_GT(served["1.1.0"], 0);
}

}  // namespace
}  // namespace brimhold
