// The little-endian reader over a range of a file: fields that straddle its buffer's refills,
// ranges that end at the end of the file, and packages whose index and signature file are far
// larger than one buffer. And the digests of ranges read ahead while the part before is hashed.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "engine/files/file_io.hpp"
#include "engine/format/byte_codec.hpp"
#include "engine/format/package_limits.hpp"
#include "engine/format/package_reader.hpp"
#include "engine/format/signature_file.hpp"
#include "engine/pack/package_writer.hpp"
#include "harness/temp_dir.hpp"
#include "platform/file.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {
namespace {

std::string pattern(std::size_t bytes) {
  std::string out(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) {
    out[i] = static_cast<char>((i * 31 + 7) % 251);
  }
  return out;
}

platform::File open_read(const std::filesystem::path& path) {
  auto file = platform::open_for_reading(path);
  EXPECT_TRUE(file) << file.error().text();
  return file ? std::move(*file) : platform::File();
}

// Reads the whole range field by field, with field widths cycling through 1, 2, 4, 8, 32 (a
// digest) and 5 (a text), after `skip` single bytes, and checks every value against a reader of
// the same bytes in memory.
void read_alike(ByteReader& file, ByteReader& memory, std::size_t skip, const std::string& what) {
  for (std::size_t i = 0; i < skip && memory.remaining() > 0; ++i) {
    ASSERT_EQ(file.u8(), memory.u8()) << what;
  }
  for (int field = 0;; field = (field + 1) % 6) {
    static constexpr std::array<std::uint64_t, 6> WIDTHS = {1, 2, 4, 8, 32, 5};
    if (memory.remaining() < WIDTHS[field]) {
      break;
    }
    switch (field) {
      case 0:
        ASSERT_EQ(file.u8(), memory.u8()) << what;
        break;
      case 1:
        ASSERT_EQ(file.u16(), memory.u16()) << what;
        break;
      case 2:
        ASSERT_EQ(file.u32(), memory.u32()) << what;
        break;
      case 3:
        ASSERT_EQ(file.u64(), memory.u64()) << what;
        break;
      case 4:
        ASSERT_EQ(file.digest_value(), memory.digest_value()) << what;
        break;
      default:
        ASSERT_EQ(file.text(5), memory.text(5)) << what;
    }
    ASSERT_FALSE(file.failed()) << what << ": " << file.error().text();
  }
  ASSERT_EQ(file.remaining(), memory.remaining()) << what;
  // The rest one byte at a time, then one byte too many.
  while (memory.remaining() > 0) {
    ASSERT_EQ(file.u8(), memory.u8()) << what;
  }
  ASSERT_FALSE(file.failed()) << what << ": " << file.error().text();
  file.u8();
  ASSERT_TRUE(file.failed()) << what;
  EXPECT_EQ(file.error().text(), "Unexpected end of data") << what;
}

TEST(ByteReader, FieldsAtAndAcrossEveryBufferBoundaryReadAlike) {
  brimhold::testing::TempDir dir;
  const std::string bytes = pattern(160);
  brimhold::testing::write_file(dir / "file", bytes);
  const auto fd = open_read(dir / "file");
  const auto all = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // Ranges that end at the end of the file and ranges that end before it, with buffers from one
  // byte up to larger than the range; the skipped bytes move every field across every boundary.
  for (const std::size_t buffer : {1, 2, 3, 5, 7, 8, 13, 32, 33, 64, 200}) {
    for (const std::size_t start : {0, 3}) {
      for (const std::size_t end : {bytes.size(), bytes.size() - 9}) {
        for (std::size_t skip = 0; skip <= std::min<std::size_t>(buffer, 40); ++skip) {
          ByteReader file(fd, start, end - start, buffer);
          ByteReader memory(all.subspan(start, end - start));
          read_alike(file, memory, skip,
                     "buffer " + std::to_string(buffer) + ", range " + std::to_string(start) +
                         ".." + std::to_string(end) + ", skip " + std::to_string(skip));
        }
      }
    }
  }
}

TEST(ByteReader, NumbersOfEveryLengthReadBackAndOnlyTheirShortestFormIsAccepted) {
  const std::pair<std::uint64_t, std::size_t> values[] = {
      {0, 1},     {1, 1},     {127, 1},        {128, 2},         {300, 2},
      {16383, 2}, {16384, 3}, {1ULL << 32, 5}, {1ULL << 63, 10}, {UINT64_MAX, 10}};
  for (const auto& [value, length] : values) {
    ByteWriter out;
    out.varint(value);
    EXPECT_EQ(out.size(), length) << value;
    ByteReader in(out.span());
    EXPECT_EQ(in.varint(), value);
    EXPECT_FALSE(in.failed()) << value;
    EXPECT_EQ(in.remaining(), 0U) << value;
  }
  const std::pair<std::string, std::string> invalid[] = {
      {std::string("\x80\x00", 2), "Invalid number"},  // zero written in two bytes
      {std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02", 10), "Invalid number"},
      {std::string(10, '\x80') + '\x01', "Invalid number"},  // eleven bytes
      {"\x80", "Unexpected end of data"},
  };
  for (const auto& [bytes, reason] : invalid) {
    ByteReader in(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(in.varint(), 0U);
    ASSERT_TRUE(in.failed()) << reason;
    EXPECT_EQ(in.error().text(), reason);
  }
}

TEST(ByteReader, AFieldAcrossTheLastRefillOfAFileSizedBufferIsRead) {
  // The range is the whole file and a little more than one buffer: the u64 that straddles the
  // buffer's end makes the last refill, which must stop at the end of the file.
  brimhold::testing::TempDir dir;
  const std::string bytes = pattern(ByteReader::FILE_BUFFER_BYTES + 40);
  brimhold::testing::write_file(dir / "file", bytes);
  const auto fd = open_read(dir / "file");
  ByteReader file(fd, 0, bytes.size());
  ByteReader memory(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  std::vector<std::uint8_t> head(ByteReader::FILE_BUFFER_BYTES - 3);
  std::vector<std::uint8_t> expected(head.size());
  file.bytes(head);
  memory.bytes(expected);
  ASSERT_EQ(head, expected);
  EXPECT_EQ(file.u64(), memory.u64());
  ASSERT_FALSE(file.failed()) << file.error().text();
  read_alike(file, memory, 0, "after the boundary");
}

// Ranges of one part, of exactly one, of one and a byte and of several with a short last part
// have the digest of their bytes; a range past the end of the file fails as the plain read does.
TEST(ByteReader, RangesHashedWhileTheNextPartIsReadHaveTheDigestOfTheirBytes) {
  constexpr std::uint64_t PART = 4 << 20;
  brimhold::testing::TempDir dir;
  const std::string bytes = pattern(3 * PART + 100);
  brimhold::testing::write_file(dir / "file", bytes);
  const auto fd = open_read(dir / "file");
  const struct {
    std::uint64_t offset;
    std::uint64_t length;
  } cases[] = {{0, 0}, {5, 1000}, {0, PART}, {7, PART + 1}, {3, 3 * PART + 97}, {0, bytes.size()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} bytes at {}", c.length, c.offset));
    auto digest = sha256_range_reading_ahead(fd, c.offset, c.length);
    ASSERT_TRUE(digest) << digest.error().text();
    EXPECT_EQ(*digest,
              sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + c.offset,
                               c.length)));
  }
  auto past_end = sha256_range_reading_ahead(fd, PART, 3 * PART);
  ASSERT_FALSE(past_end);
  EXPECT_EQ(past_end.error().text(), "Unexpected end of file");
}

TEST(ByteReader, APackageAndSignatureFileAtTheFileLimitAreRead) {
  // 100,000 files with long paths: an index and a signature file of several MiB each, read
  // through many refills. Empty files keep the package cheap to make.
  brimhold::testing::TempDir dir;
  std::filesystem::create_directories(dir / "game");
  GameTree tree;
  tree.root = dir / "game";
  const Digest empty = sha256(std::span<const std::uint8_t>());
  for (std::uint32_t i = 0; i < MAX_PACKAGE_FILES; ++i) {
    char path[128];
    std::snprintf(path, sizeof path, "content/region-%03u/area-%u/asset-%06u-with-a-long-name.dat",
                  i / 1000, i / 100 % 10, i);
    tree.files.push_back({path, 0, empty, i % 7 == 0, std::nullopt});
  }
  // Format 3 lists every file in its index; format 4 takes them from the signature file.
  PackageOptions full_index;
  full_index.format_version = 3;
  ASSERT_TRUE(write_full_package(tree, dir / "full.pwr", full_index));
  ASSERT_TRUE(write_full_package(tree, dir / "compact.pwr"));
  ASSERT_TRUE(write_signature_file(tree, dir / "full.pwr.sig"));
  ASSERT_GT(std::filesystem::file_size(dir / "full.pwr"), 4 * ByteReader::FILE_BUFFER_BYTES);

  const auto signature = open_read(dir / "full.pwr.sig");
  auto entries = read_signature(signature);
  ASSERT_TRUE(entries) << entries.error().text();
  EXPECT_EQ(*entries, signature_entries(tree));

  auto signature_file = read_signature_file(dir / "full.pwr.sig");
  ASSERT_TRUE(signature_file) << signature_file.error().text();
  for (const char* name : {"full.pwr", "compact.pwr"}) {
    SCOPED_TRACE(name);
    auto package = open_package(dir / name, &*signature_file);
    ASSERT_TRUE(package) << package.error().text();
    ASSERT_EQ(package->index.entries.size(), MAX_PACKAGE_FILES);
    EXPECT_EQ(package->index.entries.back().path, tree.files.back().path);
    EXPECT_EQ(package->index.entries.back().executable, tree.files.back().executable);
  }
}

}  // namespace
}  // namespace brimhold::engine
