// Packages, signature files and folders that must be refused cleanly, with nothing written
// outside the output and checkpoint folders.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <system_error>

#include "engine/apply/checkpoint.hpp"
#include "engine/apply/package_applier.hpp"
#include "engine/delta/aligned_runs.hpp"
#include "engine/engine_test_support.hpp"
#include "engine/files/safe_tree.hpp"
#include "engine/format/byte_codec.hpp"
#include "engine/format/compact_index.hpp"
#include "engine/format/package_format.hpp"
#include "engine/format/package_limits.hpp"
#include "engine/format/signature_file.hpp"
#include "engine/format/single_frame.hpp"
#include "engine/pack/game_tree.hpp"
#include "engine/pack/index_builder.hpp"
#include "engine/pack/package_writer.hpp"
#include "harness/folder_link.hpp"
#include "harness/temp_dir.hpp"
#include "harness/wine.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {
namespace {

using testing::FileSpec;

// Builds packages and signature files by hand or with the real writer, spoils one detail at a time
// and expects apply_package to refuse the result for a given reason. Crafted entries go through
// index_of, which lays out frames and offsets, then through stored_index and assemble, which puts
// a matching header in front, so that a refusal comes from the spoiled detail and not from a stale
// digest. The Hostile fixture writes package and signature file into one temporary folder and
// applies them from "old" to "out", with "work" for the checkpoint. Cases of one test share these
// folders, so loops that may leave output behind clear "out" and "work" first.
Digest digest_of(std::string_view bytes) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// One entry of a hand-made package: its index record, frames and compressed data.
struct Crafted {
  // first_frame, frame_count and data_offset stay unset here: they depend on the entries before
  // this one, and index_of fills them in.
  PackageEntry entry;
  // In a well-formed entry the data_bytes of these frames add up to data.size(). A test that
  // changes the data must also renew the frame's size and digest, or another check answers first.
  std::vector<Frame> frames;
  std::string data;
};

// The formats whose indexes differ: every entry in full (3), or compressed and taking the files
// from the signature file (4).
constexpr std::uint32_t FULL_INDEX = 3;
constexpr std::uint32_t COMPACT_INDEX = 4;

// A compressed entry holding `content` in one frame, stored as a package of `format` stores it.
Crafted compressed(std::string path, std::string_view content,
                   std::uint32_t format = PACKAGE_FORMAT_VERSION) {
  Crafted crafted;
  crafted.entry.path = std::move(path);
  crafted.entry.method = EntryMethod::Compressed;
  crafted.entry.size = content.size();
  crafted.entry.sha256 = digest_of(content);
  // An empty file has neither a frame nor data; its entry holds just the size 0 and the digest of
  // nothing.
  if (!content.empty()) {
    // The frame layout has to follow the format: a frame of the other layout is refused as
    // corrupt, which DataRegionMustMatchTheIndex checks.
    crafted.data = testing::zstd_frame(content, {}, is_compact_format(format));
    // In order: stored bytes, output bytes, offset and size of the window in the old file (none
    // here), and the digest of the stored bytes. The digest of the content belongs to the entry
    // instead.
    crafted.frames.push_back({crafted.data.size(), content.size(), 0, 0, digest_of(crafted.data)});
  }
  return crafted;
}

// Reads the entries as they are at the time of the call. Called after a test has spoiled them, it
// repeats the spoiled sizes and digests, so the two files agree and the rule under test is what
// refuses the package.
std::string signature_for(const std::vector<Crafted>& entries) {
  std::vector<SignatureEntry> listed;
  for (const auto& crafted : entries) {
    listed.push_back(
        {crafted.entry.path, crafted.entry.executable, crafted.entry.size, crafted.entry.sha256});
  }
  return encode_signature(listed);
}

std::string as_text(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The index of the entries, for the signature file that lists them.
PackageIndex index_of(const std::vector<Crafted>& entries) {
  PackageIndex index;
  // Ties the index to one signature file. A test must hand apply_files the signature of these same
  // entries in this same order, or a compact package is refused as belonging to another signature
  // file.
  index.signature_sha256 = digest_of(signature_for(entries));
  std::uint64_t data = 0;
  for (const auto& crafted : entries) {
    PackageEntry entry = crafted.entry;
    // The count before this entry's own frames are added is the position of its first one: two
    // entries of one frame each get 0 and 1.
    entry.first_frame = static_cast<std::uint32_t>(index.frames.size());
    entry.frame_count = static_cast<std::uint32_t>(crafted.frames.size());
    // Offsets count from the start of the data region. An entry without frames gets the offset at
    // which the next entry's data begins.
    entry.data_offset = data;
    for (const Frame& frame : crafted.frames) {
      // Adds the size the frame claims, not the length of the crafted data, so a spoiled
      // data_bytes also moves the entries behind it.
      data += frame.data_bytes;
      index.frames.push_back(frame);
    }
    index.entries.push_back(std::move(entry));
  }
  return index;
}

// GoogleTest's ASSERT macros need a function returning void, so a failed encoding is recorded with
// EXPECT and an empty index is returned; the test goes on but is marked as failed.
std::string stored_index(const PackageIndex& index, std::uint32_t format) {
  auto encoded = encode_package_index(index, format);
  EXPECT_TRUE(encoded) << encoded.error().text();
  return encoded ? as_text(*encoded) : std::string();
}

// A decoded format-4 index in its stored form.
std::string compressed_index(std::string_view decoded) {
  // Takes raw bytes instead of a PackageIndex, so that a test can store contents the index encoder
  // would not produce, such as a trailing byte or an unknown tag.
  auto stored = compress_index(
      std::span(reinterpret_cast<const std::uint8_t*>(decoded.data()), decoded.size()));
  EXPECT_TRUE(stored) << stored.error().text();
  return stored ? as_text(*stored) : std::string();
}

// header | data | index, with a correct header for whatever index it is given.
std::string assemble(const std::string& data, const std::string& index,
                     std::uint32_t format = PACKAGE_FORMAT_VERSION) {
  // Sizes and digest are taken from the very strings that follow. Even a nonsensical index
  // therefore passes the header's checks and reaches the code that decodes it.
  PackageHeader header{data.size(), index.size(), digest_of(index), format};
  const auto head = encode_package_header(header);
  return std::string(reinterpret_cast<const char*>(head.data()), head.size()) + data + index;
}

std::string craft(const std::vector<Crafted>& entries,
                  std::uint32_t format = PACKAGE_FORMAT_VERSION) {
  // The data is joined in the order of the entries, the same order in which index_of counts the
  // offsets.
  std::string data;
  for (const auto& crafted : entries) {
    data += crafted.data;
  }
  return assemble(data, stored_index(index_of(entries), format), format);
}

// GoogleTest makes a new fixture for each test, so tests do not see each other's folders. Cases
// looped over inside one test do: what one leaves in "out" or "work" is there for the next.
class Hostile : public ::testing::Test {
 protected:
  std::filesystem::path at(std::string_view name) const { return dir_ / name; }

  // apply() names this folder as the old tree even for packages that take nothing from it.
  void SetUp() override { std::filesystem::create_directories(at("old")); }

  // Replaces both files but leaves "out" and "work" as they are. After a case that may have
  // written something, the caller has to remove them, or the next refusal may be about leftovers.
  Result<ApplyReport> apply_files(const std::string& package, const std::string& signature) {
    brimhold::testing::write_file(at("package.pwr"), package);
    brimhold::testing::write_file(at("package.sig"), signature);
    return apply();
  }

  Result<ApplyReport> apply() {
    // The order is checkpoint folder, output folder, signature file, package, old tree.
    return apply_package({at("work"), at("out"), at("package.sig"), at("package.pwr"), at("old")});
  }

  // A real patch between two small trees, and its signature file.
  void real_patch(std::uint32_t format = PACKAGE_FORMAT_VERSION) {
    // Three kinds of file in one patch: a.txt grows by four bytes at its end, b.bin stays the same
    // and c.txt is new.
    testing::make_tree(at("old"),
                       {{"a.txt", testing::text(50000, 1)}, {"b.bin", testing::noise(9000, 2)}});
    testing::make_tree(at("new"), {{"a.txt", testing::text(50000, 1) + "more"},
                                   {"b.bin", testing::noise(9000, 2)},
                                   {"c.txt", testing::text(30000, 3)}});
    auto old_tree = scan_game_tree(at("old"));
    auto new_tree = scan_game_tree(at("new"));
    // A failed ASSERT leaves just this helper. The calling test runs on, with its failure already
    // recorded.
    ASSERT_TRUE(old_tree && new_tree);
    PackageOptions options;
    options.compression_level = 3;
    options.format_version = format;
    ASSERT_TRUE(write_patch_package(*old_tree, *new_tree, at("package.pwr"), options));
    ASSERT_TRUE(write_signature_file(*new_tree, at("package.sig")));
  }

  // The needle need only be part of the message, so a case can name the part that matters to it.
  // As the ASSERT returns from this helper alone, a loop continues with its next case.
  void expect_failure(const Result<ApplyReport>& result, std::string_view needle) {
    ASSERT_FALSE(result) << "expected a failure with " << needle;
    EXPECT_NE(result.error().text().find(needle), std::string::npos) << result.error().text();
  }

  // Nothing but the output folder's own content may have appeared.
  void expect_nothing_outside() {
    // Looks at the top level alone, where a path climbing one step out of "out" or "work" would
    // land. What lies inside the listed folders is not examined here.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const auto name = entry.path().filename().string();
      EXPECT_TRUE(name == "old" || name == "new" || name == "out" || name == "work" ||
                  name == "package.pwr" || name == "package.sig" || name == "outside")
          << "unexpected " << name;
    }
  }

  brimhold::testing::TempDir dir_;
};

TEST_F(Hostile, UnsafePathsInAPackageAreRefusedBeforeAnythingIsWritten) {
  // Each path comes with the rule expected to refuse it. "a/../../x" climbs out as "../x" does,
  // only later in the path. The one with backslashes is a single odd name on Linux but would climb
  // out on Windows, and so is refused on both.
  const std::pair<std::string, std::string> cases[] = {
      {"../x", "Unsafe game file path"},
      {"/abs/x", "Unsafe game file path"},
      {"a//b", "Unsafe game file path"},
      {"a/../../x", "Unsafe game file path"},
      {"a\\..\\x", "Unsafe Windows game file path"},
      {"CON.txt", "Windows device names are not allowed"},
      {".launcher-receipt.json", "Reserved launcher file path"},
      {"caf\xc3\xa9", "Invalid game file path"},
  };
  // Both formats run through the same cases because a compact index takes its paths from the
  // signature file, while a full index carries them itself.
  for (const std::uint32_t format : {FULL_INDEX, COMPACT_INDEX}) {
    for (const auto& [path, reason] : cases) {
      SCOPED_TRACE(fmt::format("format {}: {}", format, path));
      // The harmless entry stands first on purpose: an engine that checked each path just before
      // writing that file would already have made fine.txt when it met the bad one.
      const std::vector<Crafted> entries = {compressed("fine.txt", "fine", format),
                                            compressed(path, "evil", format)};
      auto result = apply_files(craft(entries, format), signature_for(entries));
      expect_failure(result, reason);
      EXPECT_FALSE(std::filesystem::exists(at("out/fine.txt")));
      // This is where "../x" would land, seen from "out".
      EXPECT_FALSE(std::filesystem::exists(at("x")));
      expect_nothing_outside();
    }
  }
}

TEST_F(Hostile, AnOldFilePathOutsideTheOldFolderIsRefused) {
  std::filesystem::create_directories(at("outside"));
  brimhold::testing::write_file(at("outside/secret"), "secret");
  Crafted copy;
  // Everything but the path is true: the file exists, and its size and digest match. Without the
  // path check the copy would succeed and bring the outside file into the output.
  copy.entry.path = "stolen";
  copy.entry.method = EntryMethod::Copy;
  copy.entry.size = 6;
  copy.entry.sha256 = digest_of("secret");
  copy.entry.source_path = "../outside/secret";
  copy.entry.source_size = 6;
  for (const std::uint32_t format : {FULL_INDEX, COMPACT_INDEX}) {
    SCOPED_TRACE(format);
    auto result = apply_files(craft({copy}, format), signature_for({copy}));
    expect_failure(result,
                   "Invalid old file path \"../outside/secret\" for stolen: Unsafe game file path");
    EXPECT_FALSE(std::filesystem::exists(at("out/stolen")));
  }
}

TEST_F(Hostile, CollidingPathsAreRefused) {
  // Paths are compared without regard to case, since two that differ only in case are one file on
  // Windows. In the last case "data" is a file while the other path needs a folder of that name.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"Data/a.txt", "data/A.txt"}, "Duplicate or case-colliding game file path"},
      {{"same", "same"}, "Duplicate or case-colliding game file path"},
      {{"data", "Data/inside.txt"}, "File path collides with a directory"},
  };
  for (const std::uint32_t format : {FULL_INDEX, COMPACT_INDEX}) {
    for (const auto& [paths, reason] : cases) {
      SCOPED_TRACE(fmt::format("format {}: {}", format, reason));
      std::vector<Crafted> entries;
      for (const auto& path : paths) {
        entries.push_back(compressed(path, "x", format));
      }
      expect_failure(apply_files(craft(entries, format), signature_for(entries)), reason);
    }
  }
}

TEST_F(Hostile, IndexRulesAreEnforced) {
  struct Case {
    std::string name;
    // Runs before index and signature file are made, so both carry the spoiled values and agree
    // with each other.
    std::function<void(std::vector<Crafted>&)> spoil;
    std::string reason;
    bool full_index_only = false;  // the compact index cannot say it
  };
  const std::string big(100, 'b');
  const std::vector<Case> cases = {
      {"frame larger than the limit",
       [](auto& e) {
         // Frame and entry grow together, so the sizes still add up and the limit on one frame is
         // the rule that is broken.
         e[0].frames[0].output_bytes = MAX_FRAME_OUTPUT_BYTES + 1;
         e[0].entry.size = MAX_FRAME_OUTPUT_BYTES + 1;
       },
       "has an invalid size"},
      {"frames not adding up", [](auto& e) { e[0].entry.size += 1; }, "do not add up to its size"},
      {"unknown method", [](auto& e) { e[0].entry.method = static_cast<EntryMethod>(7); },
       "Unknown method"},
      {"file too large",
       [](auto& e) {
         // No frame is left that could add up to this size, so the expected reason also shows that
         // the size limit is checked before the sum.
         e[0].entry.size = MAX_FILE_BYTES + 1;
         e[0].frames.clear();
         e[0].data.clear();
       },
       "File is too large"},
      {"copy of another size",
       [](auto& e) {
         e[0].entry.method = EntryMethod::Copy;
         e[0].entry.source_path = "old.bin";
         // The copy claims 5 bytes of source for a file of 100; a copy has to be as long as what
         // it copies.
         e[0].entry.source_size = 5;
         e[0].frames.clear();
         e[0].data.clear();
       },
       "does not match its source", true},
      {"delta window past the old file",
       [](auto& e) {
         e[0].entry.method = EntryMethod::Delta;
         e[0].entry.source_path = "old.bin";
         e[0].entry.source_size = 10;
         // The window ends at 5 + 6 = 11, one byte past the old file's 10.
         e[0].frames[0].dictionary_offset = 5;
         e[0].frames[0].dictionary_bytes = 6;
       },
       "refers outside its old file"},
      {"delta window over the limit",
       [](auto& e) {
         e[0].entry.method = EntryMethod::Delta;
         e[0].entry.source_path = "old.bin";
         // The old file is declared just as long as the window, which therefore lies inside it;
         // only the limit on the window's size is exceeded.
         e[0].entry.source_size = MAX_DICTIONARY_BYTES + 1;
         e[0].frames[0].dictionary_bytes = MAX_DICTIONARY_BYTES + 1;
       },
       "refers to too much of its old file"},
  };
  for (const std::uint32_t format : {FULL_INDEX, COMPACT_INDEX}) {
    for (const auto& c : cases) {
      if (c.full_index_only && format == COMPACT_INDEX) {
        continue;
      }
      SCOPED_TRACE(fmt::format("format {}: {}", format, c.name));
      std::vector<Crafted> entries = {compressed("file.bin", big, format)};
      c.spoil(entries);
      // No case creates old/old.bin. The refusals must therefore come from the index alone, before
      // an old file is looked for.
      expect_failure(apply_files(craft(entries, format), signature_for(entries)), c.reason);
      expect_nothing_outside();
    }
  }
}

TEST_F(Hostile, RunListsOfDeltaFramesAreChecked) {
  // The new file is the old one: one run over all of it, and only zeros left to store.
  const std::string old_bytes = testing::noise(4096, 30);
  brimhold::testing::write_file(at("old/old.bin"), old_bytes);
  for (const std::uint32_t format : {FULL_INDEX, COMPACT_INDEX}) {
    const bool compact = is_compact_format(format);
    // Builds the delta frame from a given head (the run list's size and the list) followed by the
    // compressed zeros. The good case and the spoiled ones differ in that head alone.
    auto delta_frame = [&](std::string head_and_runs) {
      Crafted crafted = compressed("file.bin", old_bytes, format);
      crafted.entry.method = EntryMethod::Delta;
      crafted.entry.source_path = "old.bin";
      crafted.entry.source_size = old_bytes.size();
      crafted.data =
          head_and_runs + testing::zstd_frame(std::string(old_bytes.size(), '\0'), {}, compact);
      // The window is the whole old file, offset 0 and 4096 bytes. Size and digest are renewed for
      // the new data, so that the frame passes its digest check and the run list is actually read.
      crafted.frames[0] = {crafted.data.size(), old_bytes.size(), 0, old_bytes.size(),
                           digest_of(crafted.data)};
      return crafted;
    };
    // The run list's size: a u32, or a LEB128 number in the compact layout.
    auto list_size = [&](std::uint32_t bytes) {
      // For 0xffff this writes four bytes as a u32 and three as LEB128; for 3 it writes four and
      // one.
      ByteWriter head;
      if (compact) {
        head.varint(bytes);
      } else {
        head.u32(bytes);
      }
      return head.data();
    };
    auto run_list = [&](const AlignedRun& run) {
      // The list is itself a compressed frame, in the same layout as the data frame behind it.
      const auto records = encode_aligned_runs(std::vector<AlignedRun>{run});
      const std::string list = testing::zstd_frame(
          std::string_view(reinterpret_cast<const char*>(records.data()), records.size()), {},
          compact);
      return list_size(static_cast<std::uint32_t>(list.size())) + list;
    };
    std::filesystem::remove_all(at("out"));
    std::filesystem::remove_all(at("work"));
    // The unspoiled frame has to apply first. Otherwise the refusals below might come from a
    // mistake in delta_frame and not from the spoiled head.
    const Crafted good = delta_frame(run_list({0, 4096, 0}));
    ASSERT_TRUE(apply_files(craft({good}, format), signature_for({good})));
    EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree({{"file.bin", old_bytes}}));

    // In turn: a run of 4096 bytes shifted by one, which ends at 4097; a run of only 32 bytes; a
    // list said to be 65535 bytes long, more than the frame holds; and a list whose three bytes
    // are there but are no zstd frame.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {run_list({0, 4096, 1}), "a frame's run lies outside its output or window"},
        {run_list({0, 32, 0}), "a frame's run is shorter than allowed"},
        {list_size(0xffff) + "abc", "a frame's run list runs past its end"},
        {list_size(3) + "abc", "a frame's run list is not one frame"},
    };
    for (const auto& [head, reason] : cases) {
      SCOPED_TRACE(fmt::format("format {}: {}", format, reason));
      std::filesystem::remove_all(at("out"));
      std::filesystem::remove_all(at("work"));
      const Crafted spoiled = delta_frame(head);
      expect_failure(apply_files(craft({spoiled}, format), signature_for({spoiled})), reason);
    }
  }
}

TEST_F(Hostile, CountsAreBoundedBeforeAllocation) {
  // Nothing follows the counts here, so a reader that went on to the records would report the end
  // of the data instead of the limit.
  ByteWriter index;
  encode_index_counts(index, MAX_PACKAGE_FILES + 1, 0);
  expect_failure(apply_files(assemble("", index.data(), FULL_INDEX), signature_for({})),
                 "Too many files in package");
  ByteWriter frames;
  encode_index_counts(frames, 1, MAX_PACKAGE_FRAMES + 1);
  expect_failure(apply_files(assemble("", frames.data(), FULL_INDEX), signature_for({})),
                 "Too many frames in package");
  // A count far beyond what the index holds ends cleanly at the index's end.
  ByteWriter lying;
  // 50000 passes the limit on files; reading the first missing record is what fails.
  encode_index_counts(lying, 50000, 0);
  expect_failure(apply_files(assemble("", lying.data(), FULL_INDEX), signature_for({})),
                 "Unexpected end of data");

  // The compact index's counts, and its file count must be the signature file's.
  const std::string signature = signature_for({});
  // Pairs of file count and frame count, matched by position with the reasons below. The last pair
  // breaks no limit but claims one file where the signature file lists none.
  const std::pair<std::uint64_t, std::uint64_t> counts[] = {
      {MAX_PACKAGE_FILES + 1, 0}, {0, MAX_PACKAGE_FRAMES + 1}, {1, 0}};
  const char* reasons[] = {"Too many files in package", "Too many frames in package",
                           "The package and the signature file list different numbers of files"};
  for (std::size_t i = 0; i < std::size(counts); ++i) {
    SCOPED_TRACE(reasons[i]);
    ByteWriter body;
    // The true digest of the signature file goes first, since a wrong one would be refused as
    // another signature file's. Then come the two counts and the level byte, with no records
    // behind them.
    body.bytes(digest_of(signature));
    body.varint(counts[i].first);
    body.varint(counts[i].second);
    body.u8(0);
    expect_failure(
        apply_files(assemble("", compressed_index(body.data()), COMPACT_INDEX), signature),
        reasons[i]);
  }
}

TEST_F(Hostile, TheCompactIndexIsOneFrameOfWhatTheSignatureFileLeavesOut) {
  // One file with one frame keeps each count below 128, so each takes a single LEB128 byte. The
  // record offset below depends on that.
  const Crafted file = compressed("a.txt", testing::text(5000, 1), COMPACT_INDEX);
  const std::string signature = signature_for({file});
  const auto decoded = encode_compact_index(index_of({file}));
  const std::string body = as_text(decoded);
  // Shows that the unspoiled package applies, so the refusals below come from the changed index.
  ASSERT_TRUE(apply_files(craft({file}, COMPACT_INDEX), signature));
  // The first byte of the file's record, after the signature digest, the counts and the level.
  const std::size_t record = 32 + 3;
  auto with_record_byte = [&](std::uint8_t tag) {
    std::string changed = body;
    // Byte 35: 32 bytes of digest, then one byte each for the number of files, the number of
    // frames and the level.
    changed[record] = static_cast<char>(tag);
    return changed;
  };
  std::string other_signature = body;
  // The body begins with the signature file's digest, so one flipped bit there makes it name some
  // other signature file.
  other_signature[0] ^= 1;
  // A frame that declares more than the index may hold.
  const std::vector<std::uint8_t> huge(MAX_INDEX_BYTES + 1, 0);
  auto oversized = encode_single_frame(huge, 1, true);
  ASSERT_TRUE(oversized);
  const std::string stored = compressed_index(body);
  // The first four cases spoil the stored frame itself. The others compress a spoiled body
  // correctly, so the frame decodes and the reader of its contents has to refuse it. Dropping the
  // body's last byte cuts the record short; adding one leaves bytes over.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not zstd at all", "The compressed index is not one frame of its size"},
      {stored + "x", "The compressed index is not one frame of its size"},
      {stored.substr(0, stored.size() - 1), "The compressed index"},
      {as_text(*oversized), "The compressed index is not one frame of its size"},
      {compressed_index(body + std::string(1, '\0')), "Package index has trailing bytes"},
      {compressed_index(body.substr(0, body.size() - 1)), "Unexpected end of data"},
      {compressed_index(other_signature), "The package belongs to another signature file"},
      {compressed_index(with_record_byte(0x41)), "Unknown file flags for a.txt"},
      {compressed_index(with_record_byte(0x03)), "Unknown method for a.txt"},
      {compressed_index(with_record_byte(0x25)), "Unknown file flags for a.txt"},
  };
  for (const auto& [index, reason] : cases) {
    SCOPED_TRACE(reason);
    std::filesystem::remove_all(at("out"));
    std::filesystem::remove_all(at("work"));
    // assemble makes a new header for each spoiled index. The index digest therefore matches, and
    // the header check does not hide the reason under test.
    expect_failure(apply_files(assemble(file.data, index, COMPACT_INDEX), signature), reason);
    expect_nothing_outside();
  }
}

// Two small files sharing one frame: "a.txt" made from its old version, "b.txt" new.
struct CraftedGroup {
  // signature_sha256 in this index is a placeholder until sign() has run.
  PackageIndex index;
  std::string data;
};

CraftedGroup crafted_group(const std::string& old_a, const std::string& a, const std::string& b) {
  // The order of the entries is the order of their contents in the shared frame: a.txt first, then
  // b.txt.
  std::vector<PackageEntry> entries(2);
  entries[0].path = "a.txt";
  entries[0].method = EntryMethod::Delta;
  entries[0].source_path = "a.txt";
  entries[0].source_size = old_a.size();
  entries[1].path = "b.txt";
  entries[1].method = EntryMethod::Compressed;
  // The pairs hold pointers, so the loop fills in the entries themselves although each pair is a
  // copy.
  for (auto [entry, content] : {std::pair(&entries[0], &a), std::pair(&entries[1], &b)}) {
    entry->size = content->size();
    entry->sha256 = digest_of(*content);
  }
  // No runs (a LEB128 zero), then the two files against the old one as prefix.
  const std::string data = std::string(1, '\0') + testing::zstd_frame(a + b, old_a, true);
  // One frame for both files: its output is their joint length, and its window is the whole old
  // a.txt, from which b.txt can draw as well.
  const Frame frame{data.size(), a.size() + b.size(), 0, old_a.size(), digest_of(data)};
  // An index needs a signature digest from the start, but the signature file can only be made once
  // the entries are final, so sign() replaces this one.
  IndexBuilder builder(Digest{});
  builder.add_group(frame, entries, {true, true});
  return {builder.index(), data};
}

// The signature file of an index's entries, named by the index.
std::string sign(PackageIndex& index) {
  // Changes the index it is given. It has to run after the entries are spoiled and before the
  // index is encoded; in any other order the package would name a signature file that is not the
  // one applied with it.
  std::vector<SignatureEntry> listed;
  for (const auto& entry : index.entries) {
    listed.push_back({entry.path, entry.executable, entry.size, entry.sha256});
  }
  const std::string signature = encode_signature(listed);
  index.signature_sha256 = digest_of(signature);
  return signature;
}

TEST_F(Hostile, FrameGroupsAreCheckedBeforeAnythingIsWritten) {
  const std::string old_a = testing::text(3000, 40);
  // The replacement is 20 characters for 20, so a.txt keeps its length and differs in content
  // alone.
  const std::string a = testing::text(3000, 40).replace(100, 20, "changed in version 2");
  const std::string b = testing::text(2000, 41);
  brimhold::testing::write_file(at("old/a.txt"), old_a);
  {
    CraftedGroup good = crafted_group(old_a, a, b);
    const std::string signature = sign(good.index);
    // No format is passed to assemble here, so the header carries PACKAGE_FORMAT_VERSION while the
    // index is encoded as COMPACT_INDEX. These group tests rely on the two being the same.
    ASSERT_TRUE(
        apply_files(assemble(good.data, stored_index(good.index, COMPACT_INDEX)), signature));
    EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree({{"a.txt", a}, {"b.txt", b}}));
  }
  struct Case {
    std::string name;
    std::function<void(CraftedGroup&)> spoil;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"more members than files", [](auto& g) { g.index.groups[0].members = 3; },
       "The frame group of a.txt runs past the last file"},
      {"more members than files with data",
       [](auto& g) {
         // The third file exists but is empty. It has no data in any frame, so it cannot be the
         // third member.
         g.index.groups[0].members = 3;
         PackageEntry empty;
         empty.path = "c.txt";
         empty.sha256 = digest_of("");
         g.index.entries.push_back(empty);
       },
       "A frame group runs past the last file"},
      {"one member", [](auto& g) { g.index.groups[0].members = 1; },
       "The frame group of a.txt has fewer than two files"},
      {"a member too large", [](auto& g) { g.index.entries[1].size = MAX_GROUP_MEMBER_BYTES + 1; },
       "b.txt cannot share a frame"},
      {"an old file too large",
       [](auto& g) { g.index.entries[0].source_size = MAX_GROUP_MEMBER_BYTES + 1; },
       "a.txt cannot share a frame"},
      {"more output than a group holds",
       [](auto& g) {
         // Six members: a.txt, b.txt and more0 to more3, all but the first at the largest size a
         // member may have. The refusal names more2, the fifth member: a.txt and three files of
         // full size still fit, and the fourth of that size is too much.
         g.index.groups[0].members = 6;
         for (int i = 0; i < 4; ++i) {
           PackageEntry more = g.index.entries[1];
           more.path = "more" + std::to_string(i);
           g.index.entries.push_back(more);
         }
         for (std::size_t i = 1; i < g.index.entries.size(); ++i) {
           g.index.entries[i].size = MAX_GROUP_MEMBER_BYTES;
         }
       },
       "The frame group of more2 holds too much"},
      {"a frame digest that does not match", [](auto& g) { g.index.frames[0].data_sha256[0] ^= 1; },
       "a frame does not match its digest"},
      {"an old file of another size", [](auto& g) { g.index.entries[0].source_size += 1; },
       "The old file a.txt is not the one this patch was made from"},
      {"output that is not the files", [](auto& g) { g.index.entries[1].sha256[0] ^= 1; },
       "Apply b.txt: The result does not match the signature file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(at("out"));
    std::filesystem::remove_all(at("work"));
    CraftedGroup spoiled = crafted_group(old_a, a, b);
    c.spoil(spoiled);
    // Signing comes after spoiling, so signature file and index agree even on a wrong digest. In
    // the last case the mistake can therefore show only when b.txt has been decoded.
    const std::string signature = sign(spoiled.index);
    expect_failure(
        apply_files(assemble(spoiled.data, stored_index(spoiled.index, COMPACT_INDEX)), signature),
        c.reason);
    // This includes the last case, where a.txt itself comes out right: it does not appear in the
    // output when another member of its group is wrong.
    EXPECT_FALSE(std::filesystem::exists(at("out/a.txt")));
    expect_nothing_outside();
  }

  // A member after the first that has frames of its own.
  CraftedGroup own_frames = crafted_group(old_a, a, b);
  // Sets the signature digest inside the index, so it must come before the index is encoded on the
  // next line.
  const std::string signature = sign(own_frames.index);
  std::string body = as_text(encode_compact_index(own_frames.index));
  ByteWriter first_record;  // a.txt: tag, old size, members, data size, digest
  // Only the length of this record is used, to find the next one. The numbers have to be the real
  // ones all the same, because a LEB128 number grows with its value: the member count 2 takes one
  // byte, larger sizes take more.
  first_record.u8(0x12);
  first_record.varint(old_a.size());
  first_record.varint(2);
  first_record.varint(own_frames.data.size());
  // 32 bytes of signature digest, 3 of counts and level, the record's head as rebuilt above, and
  // the 32 bytes of its frame's digest.
  const std::size_t second_record = 32 + 3 + first_record.size() + 32;
  // Guards the computed offset: if the layout of the index changes, the test stops here instead of
  // spoiling some unrelated byte.
  ASSERT_EQ(body[second_record], '\x01');  // b.txt: Compressed, nothing more
  body[second_record] = '\x09';
  std::filesystem::remove_all(at("out"));
  std::filesystem::remove_all(at("work"));
  expect_failure(apply_files(assemble(own_frames.data, compressed_index(body)), signature),
                 "b.txt lies inside a frame group but has frames of its own");
}

TEST_F(Hostile, DataRegionMustMatchTheIndex) {
  const std::string content = testing::text(5000, 1);
  for (const std::uint32_t format : {FULL_INDEX, COMPACT_INDEX}) {
    SCOPED_TRACE(format);
    const bool compact = is_compact_format(format);
    std::vector<Crafted> entries = {compressed("a.txt", content, format)};
    // Encoded once from the true entry and then combined with other data. The header states the
    // real length of that data, so only index and data disagree.
    const std::string index = stored_index(index_of(entries), format);
    expect_failure(
        apply_files(assemble(entries[0].data + "extra", index, format), signature_for(entries)),
        "Package data is longer than its index says");
    expect_failure(
        apply_files(assemble(entries[0].data.substr(1), index, format), signature_for(entries)),
        "Package data is shorter than its index says");
    // A second frame hidden behind the first one's end.
    Crafted doubled = compressed("a.txt", content, format);
    // The claimed size and the digest are extended over the second frame too. Without that, its
    // bytes would be refused as data beyond the index or by the digest, and the check for bytes
    // after a frame's end would not be reached.
    doubled.data += testing::zstd_frame("x", {}, compact);
    doubled.frames[0].data_bytes = doubled.data.size();
    doubled.frames[0].data_sha256 = digest_of(doubled.data);
    expect_failure(apply_files(craft({doubled}, format), signature_for({doubled})),
                   "bytes follow the end of a frame");
    // A frame that says it makes another size than the index, and one of the other layout.
    for (const auto& [frame, reason] :
         {std::pair(testing::zstd_frame(content + "!", {}, compact),
                    "the frame header does not match the index"),
          std::pair(testing::zstd_frame(content, {}, !compact), "")}) {
      Crafted liar = compressed("a.txt", content, format);
      // The frame is replaced whole, with size and digest to match, while the entry still promises
      // the original content.
      liar.data = frame;
      liar.frames[0].data_bytes = liar.data.size();
      liar.frames[0].data_sha256 = digest_of(liar.data);
      // An empty reason stands for the frame of the other layout: its exact message is left open,
      // and only the general text for corrupt data is asked for.
      expect_failure(apply_files(craft({liar}, format), signature_for({liar})),
                     *reason != '\0' ? reason : "Package data is corrupt");
    }
    // Bytes other than those the index's digest names are refused before zstd reads them, even
    // when they would decode to the right file.
    Crafted swapped = compressed("a.txt", content, format);
    // The data is the right frame; the digest is that of a frame for a slightly longer text.
    swapped.frames[0].data_sha256 = digest_of(testing::zstd_frame(content + " ", {}, compact));
    expect_failure(apply_files(craft({swapped}, format), signature_for({swapped})),
                   "Package data is corrupt: a frame does not match its digest");
    // A frame longer than any frame of its output size: refused before it is read.
    Crafted padded = compressed("a.txt", content, format);
    // 6000 bytes of padding for a file of 5000 bytes. Size and digest cover the padding, so the
    // bound on how long a frame may be for its output is what refuses it.
    padded.data += std::string(6000, '\0');
    padded.frames[0].data_bytes = padded.data.size();
    padded.frames[0].data_sha256 = digest_of(padded.data);
    expect_failure(apply_files(craft({padded}, format), signature_for({padded})),
                   "Package data is corrupt: a frame is larger than its output can need");
  }
}

TEST_F(Hostile, CorruptAndTruncatedPackagesFailCleanly) {
  for (const std::uint32_t format : {FULL_INDEX, COMPACT_INDEX}) {
    real_patch(format);
    const std::string good = brimhold::testing::read_file(at("package.pwr"));
    const std::string signature = brimhold::testing::read_file(at("package.sig"));
    // Returns a copy with one bit of one byte changed, so the good package stays intact for the
    // other cases and for the last apply.
    auto flipped = [&](std::size_t at_byte) {
      std::string bad = good;
      bad[at_byte] = static_cast<char>(bad[at_byte] ^ 0x40);
      return bad;
    };
    // Despite its name this is simply a byte 40 from the end, which lies inside the index in both
    // formats.
    const std::size_t index_start = good.size() - 40;
    // The byte 200 from the end may fall into the data or into the index, depending on how long
    // the index is, so that case asks for no more than "corrupt". The cut packages and the one
    // with an extra byte must be caught by comparing the file's length with what the header says.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {flipped(0), "Not a Brimhold package"},
        {flipped(20), "Package header is corrupt"},
        {flipped(PACKAGE_HEADER_BYTES + 40), "Package data is corrupt"},
        {flipped(good.size() - 200), "corrupt"},
        {flipped(index_start), "Package index is corrupt"},
        {good.substr(0, 50), "Package is truncated"},
        {good.substr(0, PACKAGE_HEADER_BYTES + 10), "Package is truncated"},
        {good.substr(0, good.size() - 1), "Package is truncated"},
        {good + "x", "Package has bytes after its end"},
        {"", "Package is truncated"},
    };
    for (const auto& [package, reason] : cases) {
      SCOPED_TRACE(fmt::format("format {}: {}", format, reason));
      std::filesystem::remove_all(at("out"));
      std::filesystem::remove_all(at("work"));
      expect_failure(apply_files(package, signature), reason);
    }
    // The good package still works afterwards.
    std::filesystem::remove_all(at("out"));
    std::filesystem::remove_all(at("work"));
    // The patch reads its old files from "old", so a successful apply here also shows that none of
    // the refused ones damaged that folder.
    auto applied = apply_files(good, signature);
    ASSERT_TRUE(applied) << applied.error().text();
    EXPECT_EQ(testing::read_tree(at("out")), testing::read_tree(at("new")));
  }
}

TEST_F(Hostile, TheSignatureFileMustDescribeThePackagesTree) {
  for (const std::uint32_t format : {FULL_INDEX, COMPACT_INDEX}) {
    // A package of format 4 is made for one signature file: any other is another tree.
    const bool compact = is_compact_format(format);
    real_patch(format);
    const std::string good_signature = brimhold::testing::read_file(at("package.sig"));
    std::string corrupt = good_signature;
    corrupt[20] ^= 1;
    // One file, where the package has three.
    std::vector<SignatureEntry> other = {{"a.txt", false, 3, digest_of("abc")}};
    // Same files, one digest different.
    auto tree = scan_game_tree(at("new"));
    ASSERT_TRUE(tree);
    auto listed = signature_entries(*tree);
    // The scan sorts by path, so entry 1 is b.bin, between a.txt and c.txt.
    listed[1].sha256[0] ^= 1;
    const std::string another_tree = "The package belongs to another signature file";
    // Format 4 compares the digest of the whole signature file, so the last two cases fail alike
    // there. Format 3 compares the entries and can say what differs.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {corrupt, "Signature file is corrupt"},
        {"short", "Not a Brimhold signature file"},
        {encode_signature(other), compact ? another_tree : "list different numbers of files"},
        {encode_signature(listed),
         compact ? another_tree : "The package and the signature file disagree about b.bin"},
    };
    const std::string package = brimhold::testing::read_file(at("package.pwr"));
    for (const auto& [signature, reason] : cases) {
      SCOPED_TRACE(fmt::format("format {}: {}", format, reason));
      expect_failure(apply_files(package, signature), reason);
      // These refusals come before the output folder is even created, which is why this loop
      // clears nothing between its cases.
      EXPECT_FALSE(std::filesystem::exists(at("out")));
    }
  }
}

TEST_F(Hostile, LinksInTheFoldersAreRefused) {
  if (brimhold::testing::under_wine()) {
    GTEST_SKIP() << "Wine makes no junctions and opens through the Linux links that stand in "
                    "for them; the Linux build runs this";
  }
  real_patch();
  std::filesystem::create_directories(at("outside"));
  {
    // The output folder itself a link.
    const brimhold::testing::FolderLink link(at("outside"), at("out"));
    expect_failure(apply(), "Symbolic links are not allowed");
  }
  // The name "work" has to be free before the next block can put a link there.
  std::filesystem::remove_all(at("work"));
  {
    // The checkpoint folder itself a link.
    const brimhold::testing::FolderLink link(at("outside"), at("work"));
    expect_failure(apply(), "Symbolic links are not allowed");
  }
  // Nothing was written through either link.
  EXPECT_TRUE(std::filesystem::is_empty(at("outside")));

  // A link in the old tree where the patch reads an old file.
  std::filesystem::rename(at("old/b.bin"), at("outside/b.bin"));
  // Making a link to a file can be forbidden, for example on Windows without the needed privilege.
  // The error code keeps that from throwing, and the rest of the test is then skipped; the folder
  // links above have been checked by this point.
  std::error_code error;
  std::filesystem::create_symlink(at("outside/b.bin"), at("old/b.bin"), error);
  if (error || !std::filesystem::is_symlink(at("old/b.bin"))) {
    GTEST_SKIP() << "This system cannot make a link to a file here";
  }
  // The link leads to the very bytes the patch expects, so size and digest would match. It is
  // refused for being a link.
  expect_failure(apply(), "Symbolic links are not allowed: b.bin");
}

TEST_F(Hostile, ALinkPlantedInTheOutputIsNeverWrittenThrough) {
  if (brimhold::testing::under_wine()) {
    GTEST_SKIP() << "Wine makes no junctions and opens through the Linux links that stand in "
                    "for them; the Linux build runs this";
  }
  const std::vector<FileSpec> files = {{"data/a.txt", "a"}, {"top.txt", "t"}};
  testing::make_tree(at("new"), files);
  auto tree = scan_game_tree(at("new"));
  ASSERT_TRUE(tree);
  ASSERT_TRUE(write_full_package(*tree, at("package.pwr")));
  ASSERT_TRUE(write_signature_file(*tree, at("package.sig")));
  // This first run leaves a checkpoint that claims the output folder. Without it the second run
  // would stop at "The output folder is not empty" and never come to the link.
  ASSERT_TRUE(apply());
  // Between runs, the output's folder is swapped for a link to somewhere else.
  std::filesystem::create_directories(at("outside"));
  // The real folder has to go before a link can take its name.
  std::filesystem::remove_all(at("out/data"));
  const brimhold::testing::FolderLink link(at("outside"), at("out/data"));
  expect_failure(apply(), "Symbolic links are not allowed: data");
  EXPECT_TRUE(std::filesystem::is_empty(at("outside")));
}

TEST_F(Hostile, AnOutputFolderWithForeignContentIsLeftAlone) {
  real_patch();
  // "work" holds no checkpoint at this point, so nothing marks the output folder as one the engine
  // made.
  brimhold::testing::write_file(at("out/mine.txt"), "not yours");
  expect_failure(apply(), "The output folder is not empty");
  EXPECT_EQ(brimhold::testing::read_file(at("out/mine.txt")), "not yours");
}

TEST_F(Hostile, FoldersMustNotOverlap) {
  real_patch();
  // The output folder lies inside the old tree the patch reads from.
  auto nested =
      apply_package({at("work"), at("old/out"), at("package.sig"), at("package.pwr"), at("old")});
  expect_failure(nested, "must be separate");
  // Checkpoint folder and output folder are one and the same.
  auto same =
      apply_package({at("out"), at("out"), at("package.sig"), at("package.pwr"), at("old")});
  expect_failure(same, "must be separate");
}

TEST_F(Hostile, ACheckpointFolderOfAnotherPackageStartsClean) {
  // Package A is applied completely, then package B with the same folders.
  testing::make_tree(at("a"), {{"only-in-a.txt", "a"}, {"both.txt", "from a"}});
  // both.txt has the same length in both packages, so a copy left over from A can be told only by
  // its content; only-in-a.txt has to disappear altogether.
  testing::make_tree(at("b"), {{"only-in-b.txt", "b"}, {"both.txt", "from b"}, {"dir/x", "x"}});
  auto a = scan_game_tree(at("a"));
  auto b = scan_game_tree(at("b"));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(write_full_package(*a, at("a.pwr")));
  ASSERT_TRUE(write_signature_file(*a, at("a.sig")));
  ASSERT_TRUE(write_full_package(*b, at("b.pwr")));
  ASSERT_TRUE(write_signature_file(*b, at("b.sig")));
  // Leaves a full output folder and a checkpoint for A. That checkpoint is what allows the next
  // run to clear the folder, where one without a checkpoint would be refused.
  ASSERT_TRUE(apply_package({at("work"), at("out"), at("a.sig"), at("a.pwr"), at("old")}));
  std::vector<std::string> lines;
  ApplyOptions options;
  // Each line is copied into a string, so it can still be read after the call that passed the view
  // has returned.
  options.log = [&](std::string_view line) { lines.emplace_back(line); };
  auto applied =
      apply_package({at("work"), at("out"), at("b.sig"), at("b.pwr"), at("old")}, options);
  ASSERT_TRUE(applied) << applied.error().text();
  EXPECT_FALSE(applied->resumed);
  // Comparing whole trees also catches files of A that were left behind.
  EXPECT_EQ(testing::read_tree(at("out")), testing::read_tree(at("b")));
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "The checkpoint folder belongs to another package: starting clean"),
            lines.end());
}

TEST_F(Hostile, ADamagedCheckpointIsNotTrusted) {
  real_patch();
  // Fills the output folder and leaves the checkpoint that vouches for it, which the next line
  // overwrites.
  ASSERT_TRUE(apply());
  brimhold::testing::write_file(at("work/checkpoint"), "garbage");
  // Without a checkpoint that says so, the engine does not claim the output folder.
  expect_failure(apply(), "The output folder is not empty");
}

// Covers the checkpoint file by itself, without a package: absent, written and read back, damaged,
// cut short and removed. Reading reports absence and damage as values of a successful result, not
// as errors, so the caller can decide what each of them means.
TEST(Checkpoint, WritesAndReadsBackAndNoticesDamage) {
  brimhold::testing::TempDir dir;
  auto folder = open_directory(dir.path());
  ASSERT_TRUE(folder);
  auto none = read_checkpoint(*folder);
  ASSERT_TRUE(none);
  EXPECT_TRUE(std::holds_alternative<NoCheckpoint>(*none));
  Checkpoint written;
  // Each field gets a value of its own, so two fields swapped in writing or reading would show.
  // The bytes set in the digests include the first and the last.
  written.package_id[0] = 7;
  written.signature_sha256[31] = 9;
  written.output_device = 11;
  written.output_inode = 12;
  written.done_entries = 13;
  written.partial_frames = 14;
  written.partial_bytes = 15;
  written.partial_sha256[5] = 16;
  ASSERT_TRUE(write_checkpoint(*folder, written));
  // The file is written under another name first; once the write has succeeded, that name must be
  // gone.
  EXPECT_FALSE(std::filesystem::exists(dir / CHECKPOINT_WRITING_NAME));
  auto read = read_checkpoint(*folder);
  ASSERT_TRUE(read);
  ASSERT_TRUE(std::holds_alternative<Checkpoint>(*read));
  EXPECT_EQ(std::get<Checkpoint>(*read), written);

  std::string bytes = brimhold::testing::read_file(dir / CHECKPOINT_NAME);
  // One flipped bit in the stored file must be noticed, whichever field it falls into.
  bytes[40] ^= 1;
  brimhold::testing::write_file(dir / CHECKPOINT_NAME, bytes);
  auto damaged = read_checkpoint(*folder);
  ASSERT_TRUE(damaged);
  EXPECT_TRUE(std::holds_alternative<DamagedCheckpoint>(*damaged));
  // Ten bytes are too few for a checkpoint; this counts as damage, not as absence.
  brimhold::testing::write_file(dir / CHECKPOINT_NAME, bytes.substr(0, 10));
  EXPECT_TRUE(std::holds_alternative<DamagedCheckpoint>(*read_checkpoint(*folder)));
  // Removing works on the damaged file as well, and reading afterwards finds no checkpoint, as at
  // the start.
  ASSERT_TRUE(remove_checkpoint(*folder));
  EXPECT_TRUE(std::holds_alternative<NoCheckpoint>(*read_checkpoint(*folder)));
}

}  // namespace
}  // namespace brimhold::engine
