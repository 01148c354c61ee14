// The signature file of a full package of format 4 (version 2): where each file's frames lie in
// the package and their digests, written before the index that names the file's digest; the
// files-only version 1 is still read; a frame layout that cannot be is refused.

#include <gtest/gtest.h>

#include <fstream>

#include "engine/butler_runner.hpp"
#include "engine/engine_test_support.hpp"
#include "engine/files/file_io.hpp"
#include "engine/format/signature_file.hpp"
#include "engine/pack/frames_signature.hpp"
#include "engine/pack/game_tree.hpp"
#include "engine/pack/package_writer.hpp"
#include "harness/temp_dir.hpp"
#include "platform/file.hpp"

namespace brimhold::engine {
namespace {

using testing::FileSpec;

// Covers a file without bytes, one far smaller than a frame, and two larger than the 64 KiB set in
// options(). 150000 / 65536 and 390000 / 65536 round up to 3 and 6, so cutting both at that size
// gives 9 frames.
const std::vector<FileSpec> GAME = {
    {"Brimhold.exe", testing::noise(150000, 1), true},
    {"config/empty.cfg", "", false},
    {"data/world.pak", testing::text(300000, 2) + testing::noise(90000, 3), false},
    {"text/tiny.txt", "hello", false},
};

class FramesSignature : public ::testing::Test {
 protected:
  std::filesystem::path at(std::string_view name) const { return dir_ / name; }

  GameTree tree() {
    testing::make_tree(at("game"), GAME);
    return scan_game_tree(at("game")).value();
  }

  PackageOptions options(std::string_view signature) const {
    PackageOptions made;
    made.frame_bytes = 64 << 10;
    // Asks the package writer for the signature file along with the package; the frame offsets in
    // it are those of that very package.
    made.signature_out = at(signature);
    return made;
  }

  brimhold::testing::TempDir dir_;
};

TEST_F(FramesSignature, AFullPackageListsItsFramesWhereTheyLieAndAppliesWithThatFile) {
  const GameTree game = tree();
  ASSERT_TRUE(write_full_package(game, at("full.pwr"), options("full.pwr.sig")));
  auto signature = read_signature_file(at("full.pwr.sig"));
  ASSERT_TRUE(signature) << signature.error().text();
  // full_frames is dereferenced below, so a files-only signature file has to stop the test here.
  ASSERT_TRUE(signature->full_frames);
  EXPECT_EQ(signature->entries, signature_entries(game));

  auto package = platform::open_for_reading(at("full.pwr")).value();
  std::size_t frames = 0;
  for (std::size_t e = 0; e < signature->entries.size(); ++e) {
    std::uint64_t output = 0;
    // The frame lists run parallel to the entries: files[e] belongs to entries[e].
    for (const PackageFrameSpan& frame : signature->full_frames->files[e]) {
      // The digest is over the frame's bytes as they are stored in the package, not over what they
      // decode to.
      EXPECT_EQ(sha256_range(package, frame.package_offset, frame.data_bytes).value(),
                frame.data_sha256);
      output += frame.output_bytes;
      ++frames;
    }
    // Holds for the empty file too: it has no frames, so the sum stays 0.
    EXPECT_EQ(output, signature->entries[e].size);
  }
  EXPECT_GT(frames, 6U);  // the large files are cut into several frames

  // The index names this file: the files-only signature file of the same tree does not apply.
  ASSERT_TRUE(write_signature_file(game, at("files-only.sig")));
  EXPECT_TRUE(testing::open_package_with(at("full.pwr"), at("full.pwr.sig")));
  EXPECT_FALSE(testing::open_package_with(at("full.pwr"), at("files-only.sig")));
  // The old folder is empty, because a full package needs nothing from an earlier installation.
  std::filesystem::create_directories(at("empty"));
  const auto applied = testing::run_butler(testing::apply_arguments(
      at("work"), at("out"), at("full.pwr.sig"), at("full.pwr"), at("empty")));
  ASSERT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(GAME));
}

// A renewal that takes the earlier package whole writes the earlier signature file again.
TEST_F(FramesSignature, ARenewalTakenWholeHasTheSameSignatureFile) {
  const GameTree game = tree();
  ASSERT_TRUE(write_full_package(game, at("first.pwr"), options("first.pwr.sig")));
  auto renewal = options("renewal.pwr.sig");
  renewal.earlier_package = at("first.pwr");
  renewal.earlier_signature = at("first.pwr.sig");
  ASSERT_TRUE(write_full_package(game, at("renewal.pwr"), renewal));
  // Equal identities mean that both names lead to one file. This is stricter than equal bytes: a
  // package written anew with the same content would fail here.
  EXPECT_EQ(testing::identity_of(at("renewal.pwr")), testing::identity_of(at("first.pwr")));
  // The signature files are compared by content, so two separate files pass.
  EXPECT_EQ(brimhold::testing::read_file(at("renewal.pwr.sig")),
            brimhold::testing::read_file(at("first.pwr.sig")));
}

TEST_F(FramesSignature, OnlyAFullPackageOfTheNewestFormatListsItsFrames) {
  const GameTree game = tree();
  auto older = options("older.sig");
  older.format_version = 3;
  // Apart from the names, this request differs from the successful ones above in format_version
  // alone, so it is the older format that gets refused.
  EXPECT_FALSE(write_full_package(game, at("older.pwr"), older));
  EXPECT_FALSE(write_patch_package(game, game, at("patch.pwr"), options("patch.sig")));
  ASSERT_TRUE(write_signature_file(game, at("files-only.sig")));
  auto files_only = read_signature_file(at("files-only.sig"));
  ASSERT_TRUE(files_only) << files_only.error().text();
  // Missing frames are no read error: the files-only form reads well and leaves full_frames unset.
  EXPECT_FALSE(files_only->full_frames);
}

TEST_F(FramesSignature, FrameLayoutsThatCannotBeAreRefused) {
  const std::vector<SignatureEntry> entries = {{"a.pak", false, 100, {}}, {"b.pak", false, 0, {}}};
  // In order: offset in the package, stored bytes, bytes produced, digest. This frame fills 96 to
  // 136 and produces the 100 bytes a.pak has, so it is valid, and the cases below depart from it.
  const PackageFrameSpan frame{96, 40, 100, {}};
  const struct {
    const char* what;
    FullPackageFrames frames;
  } cases[] = {
      {"frames that produce less than the file", {{{{96, 40, 60, {}}}, {}}}},
      {"a frame inside the header", {{{{10, 40, 100, {}}}, {}}}},
      {"an empty frame", {{{{96, 0, 100, {}}}, {}}}},
      {"frames for an empty file", {{{frame}, {{200, 10, 1, {}}}}}},
      {"overlapping frames", {{{{96, 40, 50, {}}, {100, 40, 50, {}}}, {}}}},
      {"no frames for a file with bytes", {{{}, {}}}},
  };
  // The overlapping pair shows how a case singles out one rule: its frames produce 50 + 50 = 100
  // bytes as a.pak needs, but the first ends at 96 + 40 = 136 while the second begins at 100.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The encoder takes the bad layout as given, so the refusal tested is the reader's. The
    // temporary stream is destroyed at the end of this statement, which closes the file before it
    // is read.
    std::ofstream(at("bad.sig"), std::ios::binary) << encode_signature(entries, &c.frames);
    auto read = read_signature_file(at("bad.sig"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "Invalid package frames in signature file");
  }
  // The empty list for b.pak must be there: each entry has its list, and a file of size 0 has no
  // frames in it.
  const FullPackageFrames good{{{frame}, {}}};
  std::ofstream(at("good.sig"), std::ios::binary) << encode_signature(entries, &good);
  auto read = read_signature_file(at("good.sig"));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->full_frames, good);
}

}  // namespace
}  // namespace brimhold::engine
