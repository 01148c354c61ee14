// What a run does with the record an earlier run left in the checkpoint folder: it is a hint,
// followed only into the output folder it names and only as far as it agrees with the package
// and with the files on disk.

#include <gtest/gtest.h>

#include "engine/apply/checkpoint.hpp"
#include "engine/apply/package_applier.hpp"
#include "engine/apply/start_point.hpp"
#include "engine/engine_test_support.hpp"
#include "engine/files/file_io.hpp"
#include "engine/files/safe_tree.hpp"
#include "engine/format/package_format.hpp"
#include "engine/format/package_reader.hpp"
#include "engine/format/signature_file.hpp"
#include "engine/pack/game_tree.hpp"
#include "engine/pack/package_writer.hpp"
#include "harness/temp_dir.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {
namespace {

using testing::FileSpec;

Digest digest_of(std::string_view bytes) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

constexpr std::uint64_t FRAME_BYTES = 1000;

class CheckpointTrust : public ::testing::Test {
 protected:
  std::filesystem::path at(std::string_view name) const { return dir_ / name; }

  void SetUp() override {
    std::filesystem::create_directories(at("old"));
    // "big.bin" comes first and is made of three frames.
    files_ = {{"big.bin", testing::noise(3 * FRAME_BYTES, 1)}, {"z.txt", testing::text(500, 2)}};
    testing::make_tree(at("game"), files_);
    auto tree = scan_game_tree(at("game"));
    ASSERT_TRUE(tree) << tree.error().text();
    PackageOptions options;
    options.compression_level = 3;
    options.frame_bytes = FRAME_BYTES;
    ASSERT_TRUE(write_full_package(*tree, at("package.pwr"), options));
    ASSERT_TRUE(write_signature_file(*tree, at("package.sig")));
  }

  Result<ApplyReport> apply(std::string_view output = "out") {
    return apply_package({at("work"), at(output), at("package.sig"), at("package.pwr"), at("old")});
  }

  // A record of this package for the folder `output`, with the given progress.
  Checkpoint record(std::string_view output, std::uint32_t done, std::uint32_t frames,
                    std::uint64_t bytes, std::string_view partial_content) const {
    auto package = testing::open_package_with(at("package.pwr"), at("package.sig"));
    EXPECT_TRUE(package);
    auto folder = open_directory(at(output));
    EXPECT_TRUE(folder);
    auto identity = folder->identity();
    EXPECT_TRUE(identity);
    const auto [device, inode] = identity_fields(*identity);
    Checkpoint checkpoint;
    checkpoint.package_id = package->id;
    checkpoint.signature_sha256 = digest_of(brimhold::testing::read_file(at("package.sig")));
    checkpoint.output_device = device;
    checkpoint.output_inode = inode;
    checkpoint.done_entries = done;
    checkpoint.partial_frames = frames;
    checkpoint.partial_bytes = bytes;
    checkpoint.partial_sha256 = digest_of(partial_content);
    return checkpoint;
  }

  void leave(const Checkpoint& checkpoint) const {
    auto folder = open_or_create_directory(at("work"));
    ASSERT_TRUE(folder);
    ASSERT_TRUE(write_checkpoint(*folder, checkpoint));
  }

  std::vector<FileSpec> files_;
  brimhold::testing::TempDir dir_;
};

TEST_F(CheckpointTrust, ProgressThatDisagreesWithThePackageIsNotFollowed) {
  const std::string& big = files_[0].content;
  struct Case {
    const char* what;
    std::uint32_t done, frames;
    std::uint64_t bytes;
    std::string partial;  // the bytes whose digest the record carries
  };
  const Case cases[] = {
      // The digest matches the file's first 10 bytes, but one frame makes 1,000.
      {"byte count short of the frame's end", 0, 1, 10, big.substr(0, 10)},
      {"byte count past the frame's end", 0, 1, 1500, big.substr(0, 1500)},
      {"every frame of the entry counted as partial", 0, 3, 3000, big},
      {"a partial entry after the last one", 2, 1, 1000, big.substr(0, 1000)},
      {"a partial entry of one frame", 1, 1, 500, files_[1].content},
      {"more entries done than the package has", 7, 0, 0, ""},
      {"a partial digest that does not match the file", 0, 2, 2000, big.substr(1, 2000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(at("out"));
    std::filesystem::remove_all(at("work"));
    // A complete output, then the same with the entry the record points at cut short.
    for (const bool cut : {false, true}) {
      ASSERT_TRUE(apply());
      if (cut) {
        std::filesystem::resize_file(at("out/big.bin"), c.bytes <= big.size() ? c.bytes : 0);
      }
      leave(record("out", c.done, c.frames, c.bytes, c.partial));
      auto again = apply();
      ASSERT_TRUE(again) << again.error().text();
      EXPECT_TRUE(again->resumed);
      EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(files_));
    }
  }
}

TEST_F(CheckpointTrust, ExitsZeroOnlyWhenTheFilesMatchTheSignatureWhateverTheRecordSays) {
  // A package whose listed digest for big.bin is that of the bytes an engine would hash if it
  // trusted a record claiming 10 finished bytes after the first frame: the first 10 bytes and
  // then frames two and three. No honest build can produce a file with that digest.
  const std::string& big = files_[0].content;
  auto honest = testing::open_package_with(at("package.pwr"), at("package.sig"));
  ASSERT_TRUE(honest);
  PackageIndex index = honest->index;
  index.entries[0].sha256 = digest_of(big.substr(0, 10) + big.substr(FRAME_BYTES));
  std::vector<SignatureEntry> listed;
  for (const auto& entry : index.entries) {
    listed.push_back({entry.path, entry.executable, entry.size, entry.sha256});
  }
  const std::string signature = encode_signature(listed);
  index.signature_sha256 = digest_of(signature);
  auto encoded = encode_package_index(index, honest->header.format_version);
  ASSERT_TRUE(encoded) << encoded.error().text();
  const std::string index_bytes(encoded->begin(), encoded->end());
  const std::string package = brimhold::testing::read_file(at("package.pwr"));
  const std::string data = package.substr(PACKAGE_HEADER_BYTES, honest->header.data_bytes);
  const auto header = encode_package_header(
      {data.size(), index_bytes.size(), digest_of(index_bytes), honest->header.format_version});
  brimhold::testing::write_file(
      at("package.pwr"), std::string(reinterpret_cast<const char*>(header.data()), header.size()) +
                             data + index_bytes);
  brimhold::testing::write_file(at("package.sig"), signature);

  testing::make_tree(at("out"), files_);
  leave(record("out", 0, 1, 10, big.substr(0, 10)));
  auto applied = apply();
  ASSERT_FALSE(applied) << "a file that differs from the signature file was accepted";
  EXPECT_NE(applied.error().text().find("does not match the signature file"), std::string::npos)
      << applied.error().text();
}

TEST_F(CheckpointTrust, AResumeGoesOnlyIntoTheOutputFolderTheRecordNames) {
  ASSERT_TRUE(apply("first"));
  // Another folder holding a file with an entry's name that this engine never made.
  testing::make_tree(at("second"), {{"z.txt", "the player's own notes"}});
  auto refused = apply("second");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("The output folder is not empty"), std::string::npos)
      << refused.error().text();
  EXPECT_EQ(brimhold::testing::read_file(at("second/z.txt")), "the player's own notes");

  // An empty other folder is simply a new output.
  std::vector<std::string> lines;
  ApplyOptions options;
  options.log = [&](std::string_view line) { lines.emplace_back(line); };
  std::filesystem::create_directories(at("third"));
  auto fresh = apply_package(
      {at("work"), at("third"), at("package.sig"), at("package.pwr"), at("old")}, options);
  ASSERT_TRUE(fresh) << fresh.error().text();
  EXPECT_FALSE(fresh->resumed);
  EXPECT_EQ(testing::read_tree(at("third")), testing::as_tree(files_));
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "The checkpoint folder belongs to another output folder: starting clean"),
            lines.end());
  // The record now names the third folder: the first is not resumed into any more.
  EXPECT_FALSE(apply("first"));
}

TEST_F(CheckpointTrust, ARecordKnowsItsOutputFolderByItsPathAcrossARemount) {
  ASSERT_TRUE(apply("out"));
  // The same folder with other device and inode numbers, as a FUSE volume or loop image mounted
  // again gives it: here a copy in its place.
  std::filesystem::copy(at("out"), at("out.copy"), std::filesystem::copy_options::recursive);
  std::filesystem::remove_all(at("out"));
  std::filesystem::rename(at("out.copy"), at("out"));
  auto resumed = apply("out");
  ASSERT_TRUE(resumed) << resumed.error().text();
  EXPECT_TRUE(resumed->resumed);
  EXPECT_EQ(resumed->reused, resumed->files) << "every finished file is kept";

  // A record without the path (as version 1 wrote) follows the device and inode alone.
  Checkpoint old_record = record("out", 0, 0, 0, "");
  old_record.output_inode += 1;
  leave(old_record);
  auto refused = apply("out");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), UNKNOWN_OUTPUT_MESSAGE);
}

}  // namespace
}  // namespace brimhold::engine
