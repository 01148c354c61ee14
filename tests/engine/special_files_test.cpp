// FIFOs where the engine expects regular files: it never waits on one, and says what is wrong.

#include <gtest/gtest.h>

#include "engine/apply/package_applier.hpp"
#include "engine/engine_test_support.hpp"
#include "engine/pack/game_tree.hpp"
#include "engine/pack/package_writer.hpp"
#include "harness/fifo.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold::engine {
namespace {

using testing::FileSpec;

// Puts a FIFO in place of one input of an apply and checks how the apply ends. SetUp builds an old
// and a new tree, the patch between them and the new tree's signature; each test then swaps one
// path for a FIFO and calls apply(). A FIFO as package, signature or old file must give an exact
// error, while one as the checkpoint record must only keep the run from resuming.
class SpecialFiles : public ::testing::Test {
 protected:
  std::filesystem::path at(std::string_view name) const { return dir_ / name; }

  // A patch that copies "same.bin" and patches "changed.txt".
  void SetUp() override {
    testing::make_tree(at("old"), {{"same.bin", testing::noise(5000, 1)},
                                   {"changed.txt", testing::text(20000, 2)}});
    testing::make_tree(at("new"), new_files_);
    auto old_tree = scan_game_tree(at("old"));
    auto new_tree = scan_game_tree(at("new"));
    // A fatal failure here ends SetUp before the trees are dereferenced, and the test body is then
    // skipped.
    ASSERT_TRUE(old_tree && new_tree);
    PackageOptions options;
    options.compression_level = 3;
    ASSERT_TRUE(write_patch_package(*old_tree, *new_tree, at("package.pwr"), options));
    ASSERT_TRUE(write_signature_file(*new_tree, at("package.sig")));
  }

  Result<ApplyReport> apply() {
    return apply_package({at("work"), at("out"), at("package.sig"), at("package.pwr"), at("old")});
  }

  // The assertion leaves only this helper, so a caller carries on after a failure.
  void expect_failure(std::string_view message) {
    auto applied = apply();
    ASSERT_FALSE(applied) << "expected: " << message;
    EXPECT_EQ(applied.error().text(), message);
  }

  // "same.bin" repeats the old size and seed, so its content is unchanged; "changed.txt" is the
  // old text with seven bytes appended.
  const std::vector<FileSpec> new_files_ = {
      {"same.bin", testing::noise(5000, 1)},
      {"changed.txt", testing::text(20000, 2) + "changed"},
  };
  brimhold::testing::TempDir dir_;
};

TEST_F(SpecialFiles, APackageOrSignatureFileThatIsAFifoIsRefused) {
  // Kept aside because the signature half below needs a real package again.
  std::filesystem::rename(at("package.pwr"), at("real.pwr"));
  {
    brimhold::testing::Fifo fifo(at("package.pwr"));
    expect_failure("Read package " + at("package.pwr").string() + ": Not a regular file");
  }
  std::filesystem::remove(at("package.pwr"));
  std::filesystem::rename(at("real.pwr"), at("package.pwr"));
  std::filesystem::remove(at("package.sig"));
  {
    brimhold::testing::Fifo fifo(at("package.sig"));
    expect_failure("Read signature file " + at("package.sig").string() +
                   ": Signature file is not a regular file");
  }
}

TEST_F(SpecialFiles, OldFilesThatAreFifosAreRefused) {
  for (const char* name : {"same.bin", "changed.txt"}) {
    SCOPED_TRACE(name);
    // Taken before the removal, so that the file can be put back and the next pass has one FIFO
    // only.
    const auto kept = testing::read_tree(at("old"));
    std::filesystem::remove(at("old") / name);
    // Output and work state of the previous pass must not reach this one.
    std::filesystem::remove_all(at("out"));
    std::filesystem::remove_all(at("work"));
    {
      brimhold::testing::Fifo fifo(at("old") / name);
      expect_failure("Apply " + std::string(name) + ": Open old file: Not a regular file: " + name);
    }
    std::filesystem::remove(at("old") / name);
    testing::make_tree(at("old"), {{name, kept.at(name).content}});
  }
}

TEST_F(SpecialFiles, ACheckpointRecordThatIsAFifoIsNotTrusted) {
  // The FIFO needs its parent folder, which SetUp does not make.
  std::filesystem::create_directories(at("work"));
  {
    brimhold::testing::Fifo fifo(at("work/checkpoint"));
    auto applied = apply();
    ASSERT_TRUE(applied) << applied.error().text();
    EXPECT_FALSE(applied->resumed);
  }
  EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(new_files_));
}

}  // namespace
}  // namespace brimhold::engine
