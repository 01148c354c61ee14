/*
 * Runs the command-line installer on a test disk and judges what it left behind. The data lives in
 * `store`, a PowerCutMount shows it at `mount_point` while the program runs, and the results are
 * read from `store` once it is unmounted. Starting trees go out with save and come back with
 * restore, so runs can begin from the same state. publish_and_install_first comes before
 * damaged_repair and before any run of the scenarios: it publishes both releases and saves the
 * tree that two scenarios start from. installed names a tree by comparing it with the Version
 * records these steps fill in.
 */
#include "test_disk_fixture.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "game_trees.hpp"
#include "harness/power_cut_fs/power_cut_mount.hpp"
#include "storage/installation_layout.hpp"
#include "support/sha256.hpp"

namespace brimhold::testing {

namespace fs = std::filesystem;

// The stage of the pipeline each changing operation of a complete run belongs to, from the
// operations themselves ("write game/cache/x.part") in their order.
std::vector<std::string> stages_of(const std::vector<std::string>& operations) {
  std::vector<std::string> stages;
  // Carries over from one operation to the next: an operation that matches no branch below gets
  // the stage of the one before it, so the result has one entry for each operation.
  std::string stage = "preparing";
  // The journal and latest.json are touched both early and late in a run, so their path alone does
  // not tell the stage. The receipt in the new tree divides the two halves.
  bool receipt_written = false;
  for (const std::string& operation : operations) {
    const std::string kind = operation.substr(0, operation.find(' '));
    // "write game/cache/x.part" gives the kind "write" and, after the next line, the path
    // "cache/x.part". A path outside game/ becomes empty, matches no branch and so keeps the
    // current stage.
    std::string path = operation.substr(operation.find(' ') + 1);
    path = path.starts_with("game/") ? path.substr(5) : "";
    const bool removal = kind == "unlink" || kind == "rmdir";
    if (path.starts_with("cache")) {
      stage = removal ? "cache removal" : "download";
    } else if (path.starts_with("staging/new/") &&
               path.find(".launcher-receipt") != std::string::npos) {
      // Verifying makes no change: it ends with the receipt written into the new tree.
      stage = "verification";
      // The receipt lies under staging/new/ too, so its branch has to stand before the general one
      // below, which would count it as engine apply.
      receipt_written = true;
    } else if (!removal && (path.starts_with("staging/new/") || path.starts_with("staging/work") ||
                            path.starts_with("staging/empty") || path == "butler.log")) {
      // Removals are kept out of this branch: "unlink game/staging/work/a" falls through to the
      // staging test further down and counts as promotion.
      stage = "engine apply";
    } else if (path.find("journal.json") != std::string::npos) {
      stage = receipt_written ? "promotion" : "preparing";
    } else if (path.starts_with("staging") || path.starts_with("previous") ||
               path.starts_with("current") || path.find("install.json") != std::string::npos) {
      stage = "promotion";
    } else if (path.find("latest.json") != std::string::npos) {
      // Before the receipt this belongs to preparing; after it, a change of latest.json is counted
      // with the clearing of the cache.
      stage = receipt_written ? "cache removal" : "preparing";
    }
    stages.push_back(stage);
  }
  return stages;
}

// Every path below `top` with its size, for failure messages.
std::string listing(const fs::path& top) {
  std::string text;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    text += entry.path().lexically_relative(top).string();
    text += entry.is_regular_file() ? " " + std::to_string(entry.file_size()) + "\n" : "/\n";
  }
  return text;
}

// The checks every state a cut leaves must pass, on the installation folder `installation`.
void expect_nothing_trusted_wrongly(const fs::path& installation, const std::string& when) {
  SCOPED_TRACE(when);
  const fs::path marker = installation / INSTALL_MARKER_NAME;
  // A missing marker passes, since a cut may come before it is written, but one that exists must
  // hold its whole text.
  if (fs::exists(marker)) {
    EXPECT_EQ(read_file(marker), INSTALL_MARKER_TEXT);
  }
  const fs::path cache = installation / "cache";
  if (fs::exists(cache)) {
    for (const auto& entry : fs::directory_iterator(cache)) {
      const std::string name = entry.path().filename().string();
      // A verified file carries its own digest in its name, so hashing the content again shows
      // whether the name tells the truth. Files with other endings, such as an unfinished .part,
      // may hold anything.
      if (name.ends_with(".verified")) {
        EXPECT_EQ(sha256_hex(read_file(entry.path())) + ".verified", name);
      }
    }
  }
}

ProgramOptions cli_options(const PublishedGame& game, const fs::path& root,
                           const std::string& operation) {
  const fs::path settings = game.dir / "test-settings.json";
  // The first call for a game writes the settings and later calls reuse the file, so the feed
  // address, key and CA bundle stay as they were at that first call.
  if (!fs::exists(settings)) {
    write_file(settings, nlohmann::json{{"release_feed_url", game.settings().release_feed_url},
                                        {"publisher_key_hex", game.settings().publisher_key_hex},
                                        {"ca_bundle", game.settings().ca_bundle}}
                             .dump());
  }
  ProgramOptions options;
  options.program = built_program("tests/cli_under_test");
  options.args = {"--dir", root.string(), operation};
  options.env = {{"HOME", (game.dir / "home").string()},
                 {"XDG_CONFIG_HOME", (game.dir / "home/config").string()},
                 {"XDG_DATA_HOME", (game.dir / "home/data").string()},
                 {"BRIMHOLD_TEST_SETTINGS", settings.string()}};
  options.timeout = std::chrono::seconds(120);
  return options;
}

TestDiskFixture::TestDiskFixture() {
  // Beside the installation, on the same file system: must never change.
  write_file(empty_start / "outside.txt", "the player's own notes\n");
  write_file(empty_start / "saves/slot1.sav", std::string(5'000, 's'));
  // Taken from the stored start, before any program has run. Trees made by restoring this start,
  // running and saving again carry the same two files along, so the text can be compared with
  // theirs.
  outside_before = outside(empty_start);
}

ProgramOptions TestDiskFixture::cli(const std::string& operation) const {
  return cli_options(game, root(), operation);
}

ProgramRun TestDiskFixture::run(const std::string& operation) const {
  return run_program(cli(operation));
}

Version TestDiskFixture::version(const std::string& name, std::uint64_t sequence,
                                 const std::vector<std::string>& patch_from) {
  Version v{name,
            game.publish(name, sequence, game_files(name, static_cast<int>(sequence), 150'000),
                         patch_from),
            ""};
  // Read back from the published folder rather than from what game_files returned, so that
  // installed later compares two descriptions made the same way, by tree_contents and
  // describe_files.
  v.files = describe_files(tree_contents(game.game_folder(name)));
  return v;
}

void TestDiskFixture::restore(const fs::path& start) const {
  fs::remove_all(store);
  // A start that never went through save, such as `empty_start`, has no node file. Without this
  // removal the store would keep the node numbers of the tree it held before.
  fs::remove(nodes_of(store));
  fs::copy(start, store, fs::copy_options::recursive);
  if (fs::exists(nodes_of(start))) {
    fs::copy_file(nodes_of(start), nodes_of(store));
  }
}

void TestDiskFixture::save(const fs::path& start) const {
  // Lets the same start be saved twice: copying over an existing tree without an overwrite option
  // fails at the first file already there.
  fs::remove_all(start);
  fs::copy(store, start, fs::copy_options::recursive);
  // Unlike restore, this requires the node file: copy_file throws when the store has none.
  fs::copy_file(nodes_of(store), nodes_of(start), fs::copy_options::overwrite_existing);
}

fs::path TestDiskFixture::nodes_of(const fs::path& stored) {
  // The ending is appended, not swapped in as an extension: "starts/1.0.0" gives
  // "starts/1.0.0.nodes", where replace_extension would give "starts/1.0.nodes". Lying beside the
  // tree, the file is not copied as part of it.
  return stored.parent_path() / (stored.filename().string() + ".nodes");
}

std::string TestDiskFixture::installed(const fs::path& installation) const {
  const fs::path current = installation / "current";
  if (!fs::exists(current)) {
    return "none";
  }
  auto files = tree_contents(current);
  // Version::files describes the published game, without a receipt, so the receipt is taken out
  // here and compared separately with the envelope.
  std::erase_if(files, [](const TestFile& f) { return f.path == ".launcher-receipt.json"; });
  const fs::path receipt_path = current / ".launcher-receipt.json";
  const std::string receipt = fs::exists(receipt_path) ? read_file(receipt_path) : "";
  // `v110` and `damaged` share one envelope and differ in their files alone. With `damaged` among
  // the candidates, the tree changed by damaged_repair gets its own name instead of "mixed".
  for (const Version* v : {&v100, &v110, &damaged}) {
    if (describe_files(files) == v->files && receipt == v->envelope) {
      return v->name;
    }
  }
  return "mixed";
}

std::string TestDiskFixture::outside(const fs::path& top) {
  std::string text;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    const fs::path relative = entry.path().lexically_relative(top);
    // Looks at the first path component, so "game" and all below it drop out while
    // "saves/slot1.sav" stays.
    if (*relative.begin() == "game") {
      continue;
    }
    text += relative.string();
    if (entry.is_regular_file()) {
      // The digest makes a change of content show even where the size stays the same.
      text += "=" + sha256_hex(read_file(entry.path()));
    }
    text += "\n";
  }
  return text;
}

void TestDiskFixture::publish_and_install_first() {
  v100 = version("1.0.0", 1, {});
  // 1.0.0 installed, as the power left it right after the install.
  restore(empty_start);
  {
    PowerCutMount mount(store, mount_point);
    const ProgramRun install = run("install");
    // A failed ASSERT leaves this function but not the calling test: `installed_start` is then not
    // saved and `v110` stays empty, so the caller has to look for a fatal failure itself.
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    mount.unmount();
  }
  ASSERT_EQ(installed(store / "game"), "1.0.0") << listing(store);
  save(installed_start);
  // Published after the install above, which is expected to bring 1.0.0.
  v110 = version("1.1.0", 2, {"1.0.0"});
}

std::vector<Scenario> TestDiskFixture::scenarios() const {
  // The last value is the answer installed gives for the start, so "none" means a tree without
  // `current`.
  return {
      {"fresh install of 1.1.0", empty_start, "install", "none"},
      {"patch update 1.0.0 to 1.1.0", installed_start, "install", "1.0.0"},
      {"repair of 1.0.0 to 1.1.0", installed_start, "repair", "1.0.0"},
  };
}

Scenario TestDiskFixture::damaged_repair() {
  restore(empty_start);
  {
    PowerCutMount mount(store, mount_point);
    const ProgramRun install = run("install");
    // ASSERT needs a function that returns void, so a failed install is recorded here and the
    // steps below still run.
    EXPECT_EQ(install.exit_code, 0) << install.out << install.err;
    mount.unmount();
  }
  // Changed in the store itself: what the mount has not made durable is gone once unmounted.
  write_file(store / "game/current/readme.txt", "changed by the player\n");
  auto files = tree_contents(store / "game/current");
  std::erase_if(files, [](const TestFile& f) { return f.path == ".launcher-receipt.json"; });
  // The receipt was not touched, so the envelope is still that of 1.1.0 and only the description
  // of the files is new.
  damaged = {"1.1.0 damaged", v110.envelope, describe_files(files)};
  save(damaged_start);
  return {"repair of a damaged 1.1.0, fetching its frames", damaged_start, "repair", damaged.name};
}

}  // namespace brimhold::testing
