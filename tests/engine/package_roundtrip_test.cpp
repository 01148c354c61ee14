// Round trips through the writer and the applier on real folders.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "engine/apply/package_applier.hpp"
#include "engine/engine_test_support.hpp"
#include "engine/format/package_reader.hpp"
#include "engine/pack/game_tree.hpp"
#include "engine/pack/package_writer.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold::engine {
namespace {

using testing::FileSpec;

// Fast settings for tests; the format and the applier do not depend on them.
PackageOptions quick(std::uint64_t frame_bytes = 16ULL << 20) {
  // Level 3 trades package size for speed. The default frame of 16 MiB is larger than the largest
  // file in the test trees (just over 4 MiB), so a test that wants several frames per file must
  // pass a smaller value.
  PackageOptions options;
  options.compression_level = 3;
  options.frame_bytes = frame_bytes;
  return options;
}

// Holds one working folder with fixed names: new-src and old are the inputs, package.pwr and
// package.sig the written files, work and out belong to the applier. The helpers hand data to each
// other only through these names on disk, so package() has to run before apply(), and tests may
// damage or remove files in between.
class RoundTrip : public ::testing::Test {
 protected:
  std::filesystem::path at(std::string_view name) const { return dir_ / name; }

  // Writes the package (a patch from `old_files`, or a full package) and the signature file.
  void package(const std::vector<FileSpec>& new_files, const std::vector<FileSpec>* old_files,
               const PackageOptions& options = quick()) {
    testing::make_tree(at("new-src"), new_files);
    auto new_tree = scan_game_tree(at("new-src"));
    // A fatal assertion returns from this helper only, not from the test that called it. That is
    // why the helpers return void and why the loops below wrap calls in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(new_tree) << new_tree.error().text();
    if (old_files != nullptr) {
      testing::make_tree(at("old"), *old_files);
      auto old_tree = scan_game_tree(at("old"));
      ASSERT_TRUE(old_tree) << old_tree.error().text();
      auto written = write_patch_package(*old_tree, *new_tree, at("package.pwr"), options);
      ASSERT_TRUE(written) << written.error().text();
    } else {
      // A full package needs no old tree, but apply() passes the old folder every time, so an
      // empty one is made for it.
      std::filesystem::create_directories(at("old"));
      auto written = write_full_package(*new_tree, at("package.pwr"), options);
      ASSERT_TRUE(written) << written.error().text();
    }
    // The signature is computed from the scanned new tree, not from the package, so it describes
    // the expected result independently of how the package stores it.
    auto signed_tree = write_signature_file(*new_tree, at("package.sig"));
    ASSERT_TRUE(signed_tree) << signed_tree.error().text();
  }

  // Neither work nor out is cleared first. A second call therefore runs on what the first one
  // left, which is how the tests for resuming and reuse get their starting state.
  Result<ApplyReport> apply(const ApplyOptions& options = {}) {
    return apply_package({at("work"), at("out"), at("package.sig"), at("package.pwr"), at("old")},
                         options);
  }

  // In an emptied folder: a patch from `old_files` to `new_files` made with `options` and applied,
  // which must give the new tree; `size` is set to the patch's size.
  void patch_and_apply(const std::vector<FileSpec>& new_files,
                       const std::vector<FileSpec>& old_files, const PackageOptions& options,
                       std::uintmax_t& size) {
    // Loops call this several times in one test. Without the wipe, the output and work folders of
    // the previous round would be picked up by the next apply, and its result would no longer come
    // from the new package alone.
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
    package(new_files, &old_files, options);
    auto applied = apply();
    ASSERT_TRUE(applied) << applied.error().text();
    EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(new_files));
    // Reached only when the apply succeeded; after a fatal failure `size` keeps the value the
    // caller gave it.
    size = std::filesystem::file_size(at("package.pwr"));
  }

  // GoogleTest creates a new fixture object for each test, so tests do not share folders.
  brimhold::testing::TempDir dir_;
};

// Each entry is paired by path with an entry in game_v2() or deliberately left without one. The
// generators must return the same bytes for the same size and seed, as the unchanged files are
// generated afresh in the second version. Changing a size or seed here without its counterpart
// turns a kept file into a changed one.
const std::vector<FileSpec> GAME_V1 = {
    {"Brimhold.exe", testing::noise(40000, 1), true},
    {"bin/helper", testing::text(5000, 2), true},
    {"data/same.pak", testing::noise(300000, 3)},
    {"data/changed.pak", testing::text(200000, 4) + testing::noise(100000, 5)},
    {"data/grows.dat", testing::text(150000, 6)},
    {"data/shrinks.dat", testing::text(150000, 7)},
    {"data/removed.dat", testing::text(1000, 8)},
    {"data/moved/from.bin", testing::noise(70000, 9)},
    {"data/empty.cfg", ""},
    {"data/large/archive.bin", testing::text(2 << 20, 10) + testing::noise(1 << 20, 11)},
    {"readme.txt", "v1\n"},
};

std::vector<FileSpec> game_v2() {
  // Covers one kind of change per file: bytes replaced in place, mode only, nothing at all,
  // appended, shortened, moved, removed, added, and empty files both old and new. In archive.bin
  // 4096 bytes are inserted at 1 MiB, so everything from old offset 1 MiB on reappears 4096 bytes
  // later, which a comparison at equal offsets would miss.
  std::vector<FileSpec> files = {
      {"Brimhold.exe", testing::noise(40000, 1).replace(100, 50, testing::noise(50, 20)), true},
      {"bin/helper", testing::text(5000, 2), false},  // no longer executable
      {"data/same.pak", testing::noise(300000, 3)},
      {"data/changed.pak", testing::text(200000, 4).replace(5000, 300, testing::text(300, 21)) +
                               testing::noise(100000, 5)},
      {"data/grows.dat", testing::text(150000, 6) + testing::text(60000, 22)},
      {"data/shrinks.dat", testing::text(90000, 7)},
      {"data/moved/to.bin", testing::noise(70000, 9)},
      {"data/empty.cfg", ""},
      {"data/new/empty-too.cfg", ""},
      {"data/new/added.dat", testing::text(40000, 23)},
      {"data/large/archive.bin", testing::text(1 << 20, 10) + testing::noise(4096, 24) +
                                     testing::text(2 << 20, 10).substr(1 << 20) +
                                     testing::noise(1 << 20, 11)},
      {"readme.txt", "v2, longer\n"},
  };
  return files;
}

// A small pair of versions for the tests of behaviour around a build.
const std::vector<FileSpec> SMALL_V1 = {{"Brimhold.exe", testing::noise(30000, 40), true},
                                        {"data/changed.pak", testing::text(60000, 41)},
                                        {"data/same.txt", testing::text(5000, 42)}};
// Against SMALL_V1 this replaces ten bytes at offset 100 of changed.pak without altering its
// length, adds one file and keeps two, giving four files in all. The reuse counts below depend on
// that total.
const std::vector<FileSpec> SMALL_V2 = {
    {"Brimhold.exe", testing::noise(30000, 40), true},
    {"data/changed.pak", testing::text(60000, 41).replace(100, 10, "0123456789")},
    {"data/same.txt", testing::text(5000, 42)},
    {"data/new/added.dat", testing::text(4000, 43)}};

TEST_F(RoundTrip, FullPackageBuildsTheTreeFromAnEmptyFolder) {
  package(GAME_V1, nullptr, quick(1 << 20));
  // With frames of 1 MiB the 3 MiB archive.bin spans several frames, while the other files fit in
  // one each.
  auto applied = apply();
  ASSERT_TRUE(applied) << applied.error().text();
  EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(GAME_V1));
  // The count is 11 and includes the empty file, which has to be created although it has no
  // content.
  EXPECT_EQ(applied->files, GAME_V1.size());
  // Nothing had been applied in this folder before, so there was no earlier run to continue.
  EXPECT_FALSE(applied->resumed);
}

TEST_F(RoundTrip, PatchBuildsTheNewVersionFromTheOldOne) {
  const auto v2 = game_v2();
  package(v2, &GAME_V1);
  auto applied = apply();
  ASSERT_TRUE(applied) << applied.error().text();
  EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(v2));
  // The old tree is left as it was.
  EXPECT_EQ(testing::read_tree(at("old")), testing::as_tree(GAME_V1));
}

TEST_F(RoundTrip, PatchReusesUnchangedFilesAndStoresDeltasForChangedOnes) {
  const auto v2 = game_v2();
  package(v2, &GAME_V1);
  auto opened = testing::open_package_with(at("package.pwr"), at("package.sig"));
  ASSERT_TRUE(opened) << opened.error().text();
  // Maps each path to its method and the old file it is built from, so the checks below do not
  // depend on the order of entries in the index.
  std::map<std::string, std::pair<EntryMethod, std::string>> methods;
  for (const auto& entry : opened->index.entries) {
    methods[entry.path] = {entry.method, entry.source_path};
  }
  EXPECT_EQ(methods["data/same.pak"], std::pair(EntryMethod::Copy, std::string("data/same.pak")));
  // The old path no longer exists in the new version, so the source can only have been found by
  // content, not by name.
  EXPECT_EQ(methods["data/moved/to.bin"],
            std::pair(EntryMethod::Copy, std::string("data/moved/from.bin")));
  // A change of mode alone must not cost any stored data: the bytes still come from the old file.
  EXPECT_EQ(methods["bin/helper"].first, EntryMethod::Copy);  // same bytes, new mode
  EXPECT_EQ(methods["data/changed.pak"].first, EntryMethod::Delta);
  EXPECT_EQ(methods["data/large/archive.bin"].first, EntryMethod::Delta);
  EXPECT_EQ(methods["data/new/added.dat"].first, EntryMethod::Compressed);
  // The deltas are small: the package holds little beyond the new and changed bytes.
  EXPECT_LT(std::filesystem::file_size(at("package.pwr")), 40000u);
}

TEST_F(RoundTrip, RelinkedCodeIsPatchedAlongAlignedRunsAndEarlierFormatsStillApply) {
  // Code whose address fields moved all through its first 3 MiB, in frames of 1 MiB.
  const std::string code = testing::noise(4 << 20, 60);
  const std::vector<FileSpec> v1 = {{"Brimhold.exe", code, true}};
  // Three of the four MiB have moved fields, the fourth is unchanged, and the appended text falls
  // into a short last frame, so one file mixes all three kinds of frame.
  const std::vector<FileSpec> v2 = {
      {"Brimhold.exe", testing::relinked(code, 0, 3 << 20) + testing::text(5000, 61), true}};
  std::map<std::uint32_t, std::uintmax_t> sizes;
  for (std::uint32_t format : {2u, 3u}) {
    SCOPED_TRACE(format);
    auto options = quick(1 << 20);
    options.format_version = format;
    // The map creates the entry for this format and passes it by reference, so the helper stores
    // the patch size directly in it.
    ASSERT_NO_FATAL_FAILURE(patch_and_apply(v2, v1, options, sizes[format]));
  }
  // A quarter of a million moved fields cost the earlier format a sequence each.
  EXPECT_LT(sizes[3] * 4, sizes[2]) << sizes[3] << " against " << sizes[2];
}

TEST_F(RoundTrip, PatchesOfEitherEffortApplyAndMaxIsNoLarger) {
  // Relinked code beside an edited, a kept and an added file, in frames of 256 KiB, in the
  // formats whose deltas differ (format 3 with aligned runs, format 2 without).
  const std::string code = testing::noise(1 << 20, 70);
  auto v1 = SMALL_V1;
  v1.push_back({"bin/code.so", code});
  auto v2 = SMALL_V2;
  // The first 256 KiB, exactly one frame, stay as they were; the next three frames hold moved
  // fields and the appended 9000 bytes start a fifth.
  v2.push_back(
      {"bin/code.so", testing::relinked(code, 256 << 10, 1 << 20) + testing::text(9000, 71)});
  for (std::uint32_t format : {2u, 3u}) {
    // Declared inside the format loop, so the two efforts are compared within one format and never
    // across formats.
    std::map<PatchEffort, std::uintmax_t> sizes;
    for (PatchEffort effort : {PatchEffort::Fast, PatchEffort::Max}) {
      SCOPED_TRACE(fmt::format("format {}, {}", format, patch_effort_name(effort)));
      auto options = quick(256 << 10);
      options.format_version = format;
      options.patch_effort = effort;
      ASSERT_NO_FATAL_FAILURE(patch_and_apply(v2, v1, options, sizes[effort]));
    }
    // Equal sizes pass, since the higher effort need not find anything better; it must only not do
    // worse.
    EXPECT_LE(sizes[PatchEffort::Max], sizes[PatchEffort::Fast]) << "format " << format;
  }
}

TEST_F(RoundTrip, SmallFilesOfAPatchShareAFrameAtEitherEffort) {
  // Small changed files, a new one, a moved one, an empty one and one that became executable,
  // around a file too large to share a frame: two groups, each with deltas and new files.
  std::vector<FileSpec> v1 = {{"data/big.bin", testing::noise(1200000, 80)}};
  // One appended byte makes the large file a changed one. By path it sorts between a/ and z/,
  // which is what splits the small files into two groups.
  std::vector<FileSpec> v2 = {{"data/big.bin", testing::noise(1200000, 80) + "!"}};
  for (int i = 0; i < 6; ++i) {
    const std::string text = testing::text(3000 + 500 * i, 81 + i);
    v1.push_back({fmt::format("a/{}.py", i), text});
    // The trailing "z" keeps the files in z/ from being byte for byte equal to those in a/, so
    // none of them can be served as a copy of its twin.
    v1.push_back({fmt::format("z/{}.py", i), text + "z"});
    std::string changed = text;
    // The replacement is 12 characters long, so the length stays the same; the offset runs from
    // 200 to 250, well inside the shortest text of 3000 bytes.
    changed.replace(200 + 10 * i, 12, "patched line");
    // Only a/2.py gains the executable bit, and its content changes too, so a new mode has to
    // survive inside a shared frame.
    v2.push_back({fmt::format("a/{}.py", i), changed, i == 2});
    v2.push_back({fmt::format("z/{}.py", i), changed + "z"});
  }
  v1.push_back({"a/old-name.dat", testing::noise(5000, 90)});
  v2.push_back({"a/new-name.dat", testing::noise(5000, 90)});
  v2.push_back({"a/added.txt", testing::text(4000, 91)});
  v2.push_back({"z/added.txt", testing::text(4000, 92)});
  v2.push_back({"a/empty.cfg", ""});
  std::map<PatchEffort, std::uintmax_t> sizes;
  for (PatchEffort effort : {PatchEffort::Fast, PatchEffort::Max}) {
    SCOPED_TRACE(patch_effort_name(effort));
    auto options = quick();
    options.patch_effort = effort;
    ASSERT_NO_FATAL_FAILURE(patch_and_apply(v2, v1, options, sizes[effort]));
    auto opened = testing::open_package_with(at("package.pwr"), at("package.sig"));
    ASSERT_TRUE(opened) << opened.error().text();
    const PackageIndex& index = opened->index;
    ASSERT_EQ(index.groups.size(), 2U);
    for (const FrameGroup& group : index.groups) {
      EXPECT_TRUE(group.deltas);
      // The first group leaves out a/new-name.dat, which is copied from the old tree, and
      // a/empty.cfg, which has no bytes to store.
      EXPECT_EQ(group.members, 7U);  // six changed files and an added one
    }
    // The pointers refer to entries owned by `opened`, so this map must not outlive it; both end
    // with the loop body.
    std::map<std::string, const PackageEntry*> by_path;
    for (const auto& entry : index.entries) {
      by_path[entry.path] = &entry;
    }
    EXPECT_EQ(by_path["a/new-name.dat"]->method, EntryMethod::Copy);
    EXPECT_EQ(by_path["a/new-name.dat"]->source_path, "a/old-name.dat");
    // Groups are numbered in path order: those before data/big.bin get 0, those after it get 1.
    EXPECT_EQ(by_path["a/added.txt"]->group, 0U);
    EXPECT_EQ(by_path["a/2.py"]->group, 0U);
    EXPECT_EQ(by_path["data/big.bin"]->group, NO_GROUP);
    EXPECT_EQ(by_path["z/added.txt"]->group, 1U);
  }
  // Fast may be at most a tenth larger than Max: if Max gives 5000 bytes, Fast may give up to
  // 5500.
  EXPECT_LE(sizes[PatchEffort::Fast], sizes[PatchEffort::Max] * 11 / 10);
}

TEST_F(RoundTrip, EveryFormatStillRoundTrips) {
  const auto v2 = game_v2();
  // Runs over the whole supported range, so a newly added format version is tested here without
  // changing the loop.
  for (std::uint32_t format = OLDEST_PACKAGE_FORMAT_VERSION; format <= PACKAGE_FORMAT_VERSION;
       ++format) {
    SCOPED_TRACE(format);
    auto options = quick(1 << 20);
    options.format_version = format;
    std::uintmax_t size = 0;
    ASSERT_NO_FATAL_FAILURE(patch_and_apply(v2, GAME_V1, options, size));
    // The second half applies a full package of the same format. The output and work folders must
    // go so that nothing is resumed, and the old folder is emptied so that no content can come
    // from it. package.sig stays, as it was written from the same new-src tree.
    std::filesystem::remove_all(at("out"));
    std::filesystem::remove_all(at("work"));
    std::filesystem::remove_all(at("old"));
    std::filesystem::create_directories(at("old"));
    auto tree = scan_game_tree(at("new-src"));
    ASSERT_TRUE(tree) << tree.error().text();
    ASSERT_TRUE(write_full_package(*tree, at("package.pwr"), options));
    auto applied = apply();
    ASSERT_TRUE(applied) << applied.error().text();
    EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(v2));
  }
}

TEST_F(RoundTrip, FramesSmallerThanTheFilesRoundTrip) {
  // Many frames per file, each delta frame with its own window of the old file, chosen where
  // the frame's content sits in the old file.
  const auto v2 = game_v2();
  // archive.bin, 3 MiB and 4096 bytes long, becomes 49 frames of 64 KiB. The window of 256 KiB
  // covers only a small part of its old version, so a window in the wrong place would miss the
  // matching content.
  PackageOptions options = quick(64 << 10);
  options.delta_window_bytes = 256 << 10;
  package(v2, &GAME_V1, options);
  auto applied = apply();
  ASSERT_TRUE(applied) << applied.error().text();
  EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(v2));
}

TEST_F(RoundTrip, AFailureInsideAFileOfManyFramesEndsTheApplyAndTheNextRunFinishesIt) {
  // 48 frames of one file, made two at a time: a damaged frame in the middle fails the apply
  // while the frames around it are decoded, hashed and written; what the failed run recorded
  // lets the next run continue inside the file.
  const std::vector<FileSpec> files = {{"data/big.bin", testing::noise(3 << 20, 60)},
                                       {"z.txt", "last"}};
  package(files, nullptr, quick(64 << 10));
  const std::string good = brimhold::testing::read_file(at("package.pwr"));
  std::string damaged = good;
  // Flipping one bit is certain to change the byte and keeps the package length, so the damage
  // shows in the content and not as a truncated file.
  damaged[good.size() / 2] ^= 0x40;
  brimhold::testing::write_file(at("package.pwr"), damaged);
  auto failed = apply();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("Package data is corrupt"), std::string::npos)
      << failed.error().text();

  // Only the package is restored; work and out stay as the failed run left them, which is what the
  // second run continues from.
  brimhold::testing::write_file(at("package.pwr"), good);
  std::vector<std::string> lines;
  ApplyOptions options;
  // Copies each line, because the view is only handed over for the call. The lambda refers to
  // `lines`, which is declared first and outlives the apply.
  options.log = [&](std::string_view line) { lines.emplace_back(line); };
  auto applied = apply(options);
  ASSERT_TRUE(applied) << applied.error().text();
  EXPECT_TRUE(applied->resumed);
  // The frame number is left open: it depends on how far the first run got, and the test only
  // needs to see that it went on inside the file instead of starting it again.
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
    return line.find("continuing data/big.bin at frame ") != std::string::npos;
  })) << fmt::format("{}", fmt::join(lines, "\n"));
  EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(files));
}

// Files of many frames between small ones, each large enough to be built aside while the others
// are made, several at once.
std::vector<FileSpec> large_and_small_files(std::uint64_t seed) {
  std::vector<FileSpec> files;
  for (std::uint64_t i = 0; i < 6; ++i) {
    // Sizes run from 300000 to 305000 bytes, five frames each at 64 KiB, while the small files
    // stay near 3000. Seeds for large and small files are ten apart, so no two files share one.
    files.push_back({fmt::format("data/big{}.bin", i), testing::text(200000 + i * 1000, seed + i) +
                                                           testing::noise(100000, seed + i)});
    files.push_back({fmt::format("data/small{}.txt", i), testing::text(3000 + i, seed + 10 + i)});
  }
  return files;
}

ApplyOptions building_aside_from(std::uint64_t bytes) {
  ApplyOptions options;
  // The tests pass 100000, which lies between the two groups of sizes, so the large files are
  // built aside and the small ones are not.
  options.built_aside_bytes = bytes;
  return options;
}

TEST_F(RoundTrip, LargeFilesBuiltAsideGiveTheTreeFromAFullPackageAndAPatch) {
  const auto v1 = large_and_small_files(70);
  auto v2 = v1;
  for (std::size_t i = 0; i < v2.size(); ++i) {
    // Every file changes, so the patch cannot fall back on whole copies. The offsets 1000 to 1011
    // lie inside even the small files, and the lengths stay the same.
    v2[i].content.replace(1000 + i, 100, testing::noise(100, 90 + i));
  }
  // The full package builds v1 and the patch builds v2 from v1, each in an emptied folder, so the
  // second round cannot reuse output of the first.
  for (const bool patch : {false, true}) {
    SCOPED_TRACE(patch ? "patch" : "full package");
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
    package(patch ? v2 : v1, patch ? &v1 : nullptr, quick(64 << 10));
    auto applied = apply(building_aside_from(100000));
    ASSERT_TRUE(applied) << applied.error().text();
    EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(patch ? v2 : v1));
  }
}

TEST_F(RoundTrip, AFailureInAFileBuiltAsideEndsTheApplyAndTheNextRunFinishesIt) {
  // A damaged frame in one of the large files built aside fails the whole apply; what the
  // failed run recorded, and the files it finished, let the next run finish the tree.
  const auto files = large_and_small_files(100);
  package(files, nullptr, quick(64 << 10));
  const std::string good = brimhold::testing::read_file(at("package.pwr"));
  std::string damaged = good;
  // The noise in the six large files makes up most of the package, so the middle falls among their
  // frames. Which file is hit does not matter to the checks.
  damaged[good.size() / 2] ^= 0x40;
  brimhold::testing::write_file(at("package.pwr"), damaged);
  auto failed = apply(building_aside_from(100000));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("Package data is corrupt"), std::string::npos)
      << failed.error().text();

  brimhold::testing::write_file(at("package.pwr"), good);
  auto applied = apply(building_aside_from(100000));
  ASSERT_TRUE(applied) << applied.error().text();
  // Shows that the second run took up the recorded state; the tree comparison then shows that
  // nothing damaged was carried over.
  EXPECT_TRUE(applied->resumed);
  EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(files));
}

TEST_F(RoundTrip, IdenticalVersionsGiveAPackageOfCopies) {
  package(GAME_V1, &GAME_V1);
  auto opened = testing::open_package_with(at("package.pwr"), at("package.sig"));
  ASSERT_TRUE(opened);
  for (const auto& entry : opened->index.entries) {
    // Empty files may have another method, as there is nothing to copy; every file with content
    // must come from the old tree.
    EXPECT_TRUE(entry.method == EntryMethod::Copy || entry.size == 0) << entry.path;
  }
  // No file content is stored at all, not even for files too small to be worth a delta.
  EXPECT_EQ(opened->header.data_bytes, 0u);
  auto applied = apply();
  ASSERT_TRUE(applied) << applied.error().text();
  EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(GAME_V1));
}

TEST_F(RoundTrip, RunningAgainAfterSuccessKeepsEveryFile) {
  package(SMALL_V2, &SMALL_V1);
  ASSERT_TRUE(apply());
  // Comparing content could not tell a kept file from one rewritten with the same bytes, so the
  // identity of the file on disk is recorded as well.
  const auto inode = testing::identity_of(at("out/data/changed.pak"));
  auto again = apply();
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(again->resumed);
  EXPECT_EQ(again->reused, again->files);
  EXPECT_EQ(testing::identity_of(at("out/data/changed.pak")), inode);
  EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(SMALL_V2));
}

TEST_F(RoundTrip, AFileDamagedAfterAnEarlierRunIsMadeAgain) {
  package(SMALL_V2, &SMALL_V1);
  ASSERT_TRUE(apply());
  brimhold::testing::write_file(at("out/data/changed.pak"), "damaged");
  std::filesystem::remove(at("out/data/new/added.dat"));
  auto again = apply();
  ASSERT_TRUE(again) << again.error().text();
  // Of four files one was overwritten and one deleted, so exactly two are reused. Making more
  // again would be wasteful, and making fewer would leave the tree wrong.
  EXPECT_EQ(again->reused, again->files - 2);
  EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(SMALL_V2));
}

TEST_F(RoundTrip, TheLaunchersOwnFilesInTheOutputAreLeftAlone) {
  package(SMALL_V2, &SMALL_V1);
  ASSERT_TRUE(apply());
  // This name is in neither the package nor the signature, yet the apply must succeed and leave
  // its content untouched, unlike the stray file in the next test.
  brimhold::testing::write_file(at("out/.launcher-receipt.json"), "{}");
  auto again = apply();
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(brimhold::testing::read_file(at("out/.launcher-receipt.json")), "{}");
}

TEST_F(RoundTrip, AnUnexpectedFileInTheOutputFails) {
  package(SMALL_V2, &SMALL_V1);
  ASSERT_TRUE(apply());
  brimhold::testing::write_file(at("out/data/stray.txt"), "?");
  auto again = apply();
  ASSERT_FALSE(again);
  // The message must give the path relative to the output folder, so that the user can find the
  // file.
  EXPECT_NE(again.error().text().find("Unexpected file in the output folder: data/stray.txt"),
            std::string::npos)
      << again.error().text();
}

TEST_F(RoundTrip, AModifiedOldFileIsReportedByName) {
  package(SMALL_V2, &SMALL_V1);
  std::string damaged = testing::text(60000, 41);
  // One flipped bit leaves the size unchanged, so only a check of the content can notice it.
  // Offset 1000 lies outside the ten bytes the patch replaces, in a part the new version shares
  // with the old.
  damaged[1000] ^= 1;
  brimhold::testing::write_file(at("old/data/changed.pak"), damaged);
  auto applied = apply();
  ASSERT_FALSE(applied);
  EXPECT_NE(applied.error().text().find("data/changed.pak"), std::string::npos)
      << applied.error().text();
}

TEST_F(RoundTrip, DefaultSettingsRoundTrip) {
  // Uses the library's own defaults instead of quick(), and a path three folders deep whose
  // parents the applier has to create.
  const std::vector<FileSpec> files = {{"Brimhold.exe", testing::text(300000, 30), true},
                                       {"a/b/c/deep.txt", testing::noise(1000, 31)}};
  package(files, nullptr, PackageOptions{});
  auto applied = apply();
  ASSERT_TRUE(applied) << applied.error().text();
  EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(files));
}

}  // namespace
}  // namespace brimhold::engine
