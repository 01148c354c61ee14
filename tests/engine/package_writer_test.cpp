// The package writer: the same bytes whatever the number of threads, frames taken over from an
// earlier full package only after their digests check out, and the version 1 layout that
// engines of the first format read.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <optional>

#include "engine/butler_runner.hpp"
#include "engine/engine_test_support.hpp"
#include "engine/format/package_reader.hpp"
#include "engine/pack/game_tree.hpp"
#include "engine/pack/package_writer.hpp"
#include "harness/temp_dir.hpp"
#include "platform/file_status.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {
namespace {

using testing::FileSpec;

// Small frames, so that a few hundred KiB make files of many frames.
constexpr std::uint64_t FRAME_BYTES = 64 << 10;

const std::vector<FileSpec> GAME = {
    {"Brimhold.exe", testing::noise(150000, 1), true},
    {"config/empty.cfg", "", false},
    {"data/world.pak", testing::text(300000, 2) + testing::noise(90000, 3), false},
    {"text/strings.txt", testing::text(70000, 4), false},
    {"text/tiny.txt", "hello", false},
};

class Writer : public ::testing::Test {
 protected:
  std::filesystem::path at(std::string_view name) const { return dir_ / name; }

  PackageOptions options(unsigned threads = 2) {
    PackageOptions made;
    made.compression_level = 3;
    made.frame_bytes = FRAME_BYTES;
    made.threads = threads;
    made.log = [this](std::string_view line) { log_.emplace_back(line); };
    return made;
  }

  GameTree tree(const std::vector<FileSpec>& files, std::string_view name = "game",
                const ScanMemo& memo = {}) {
    std::filesystem::remove_all(at(name));
    testing::make_tree(at(name), files);
    auto scanned = scan_game_tree(at(name), memo);
    EXPECT_TRUE(scanned) << scanned.error().text();
    return scanned ? std::move(*scanned) : GameTree{};
  }

  // Writes the package `name` and its signature file `name`.sig.
  std::string write(const GameTree& game, std::string_view name, const PackageOptions& with) {
    log_.clear();
    auto written = write_full_package(game, at(name), with);
    EXPECT_TRUE(written) << written.error().text();
    EXPECT_TRUE(write_signature_file(game, at(std::string(name) + ".sig")));
    return brimhold::testing::read_file(at(name));
  }

  // Options that take frames over from the package `name` written before.
  PackageOptions taking_from(std::string_view name, PackageOptions with) {
    with.earlier_package = at(name);
    with.earlier_signature = at(std::string(name) + ".sig");
    return with;
  }

  // The per-file lines of the last write, "reuse PATH" for files whose frames were taken over.
  std::vector<std::string> reused() const {
    std::vector<std::string> lines;
    for (const auto& line : log_) {
      if (line.starts_with("reuse ")) {
        lines.push_back(line.substr(6));
      }
    }
    return lines;
  }

  brimhold::testing::TempDir dir_;
  std::vector<std::string> log_;
};

TEST_F(Writer, TheSameTreeAndLevelGiveTheSameBytesOnAnyNumberOfThreads) {
  const GameTree game = tree(GAME);
  const std::string one = write(game, "one.pwr", options(1));
  EXPECT_EQ(write(game, "two.pwr", options(2)), one);
  EXPECT_EQ(write(game, "five.pwr", options(5)), one);
  auto package = testing::open_package_with(at("one.pwr"), at("one.pwr.sig"));
  ASSERT_TRUE(package) << package.error().text();
  EXPECT_EQ(package->header.format_version, PACKAGE_FORMAT_VERSION);
  EXPECT_GT(package->index.frames.size(), 10U);
  for (const auto& entry : package->index.entries) {
    EXPECT_EQ(entry.compression_level, 3) << entry.path;
  }
}

// A writer that asks is told the package's size, digest and stamp as read back while the package
// was flushed: the same package, and the signature file written meanwhile, as without asking.
TEST_F(Writer, ThePackageIsToldReadBackAsItWasFlushed) {
  const GameTree game = tree(GAME);
  auto plain = options();
  plain.signature_out = at("plain.frames");
  const std::string expected = write(game, "plain.pwr", plain);
  auto told = options();
  told.signature_out = at("told.frames");
  std::optional<WrittenFile> written;
  told.on_written = [&written](const WrittenFile& file) { written = file; };
  ASSERT_EQ(write(game, "told.pwr", told), expected);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->bytes, expected.size());
  EXPECT_EQ(
      written->sha256,
      sha256(std::span(reinterpret_cast<const std::uint8_t*>(expected.data()), expected.size())));
  auto placed = platform::open_for_reading(at("told.pwr"));
  ASSERT_TRUE(placed);
  auto status = platform::file_status(*placed);
  ASSERT_TRUE(status);
  EXPECT_EQ(written->stamp, stamp_of(*status));
  EXPECT_EQ(brimhold::testing::read_file(at("told.frames")),
            brimhold::testing::read_file(at("plain.frames")));
  EXPECT_FALSE(std::filesystem::exists(at("told.pwr.writing")));
}

// The earlier file is checked frame by frame, or whole against a digest the caller knows; a
// file that does not have that digest is never taken as the new package, though its frames
// that check out still are.
TEST_F(Writer, ARenewalOfTheSameTreeIsTheEarlierPackageItself) {
  const GameTree game = tree(GAME);
  for (const std::uint32_t format : {3U, PACKAGE_FORMAT_VERSION}) {
    auto with_format = options();
    with_format.format_version = format;
    const std::string first = write(game, "first.pwr", with_format);
    const Digest right =
        sha256(std::span(reinterpret_cast<const std::uint8_t*>(first.data()), first.size()));
    Digest wrong = right;
    wrong[0] ^= 1;
    const struct {
      const char* name;
      std::optional<Digest> whole;
      bool linked;
    } cases[] = {{"frame by frame", std::nullopt, true},
                 {"whole, the right digest", right, true},
                 {"whole, another digest", wrong, false}};
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("format {}, {}", format, c.name));
      auto renewal = taking_from("first.pwr", with_format);
      renewal.earlier_package_sha256 = c.whole;
      const std::string name = std::string("renewal, ") + c.name + ".pwr";
      const std::string renewed = write(game, name, renewal);
      EXPECT_EQ(renewed, first);
      EXPECT_EQ(testing::identity_of(at(name)) == testing::identity_of(at("first.pwr")), c.linked);
      // Written anew, the empty file has no frames to take over.
      EXPECT_EQ(reused().size(), c.linked ? GAME.size() : GAME.size() - 1);
    }
  }
}

TEST_F(Writer, UnchangedFilesFramesAreTakenOverAndChangedFilesCompressed) {
  write(tree(GAME), "first.pwr", options());
  auto changed_files = GAME;
  changed_files[2].content[200000] ^= 0x55;                           // data/world.pak
  changed_files.push_back({"text/new.txt", testing::text(5000, 9)});  // added
  const GameTree changed = tree(changed_files);

  const std::string renewed = write(changed, "renewal.pwr", taking_from("first.pwr", options()));
  EXPECT_EQ(reused(),
            (std::vector<std::string>{"Brimhold.exe", "text/strings.txt", "text/tiny.txt"}));
  // Taking frames over changes nothing in the result.
  EXPECT_EQ(renewed, write(changed, "fresh.pwr", options()));
}

TEST_F(Writer, ADamagedEarlierFrameIsCompressedAgain) {
  const GameTree game = tree(GAME);
  write(game, "first.pwr", options());
  auto first = testing::open_package_with(at("first.pwr"), at("first.pwr.sig"));
  ASSERT_TRUE(first) << first.error().text();
  // One byte inside the second frame of Brimhold.exe (the first entry with frames).
  const auto& exe = first->index.entries[0];
  ASSERT_EQ(exe.path, "Brimhold.exe");
  const std::uint64_t damaged_at =
      OpenPackage::data_start() + first->index.frames[exe.first_frame].data_bytes + 10;
  {
    std::fstream file(at("first.pwr"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(damaged_at));
    file.put('\x5a');
  }

  const std::string renewed = write(game, "renewal.pwr", taking_from("first.pwr", options()));
  EXPECT_EQ(reused(),
            (std::vector<std::string>{"data/world.pak", "text/strings.txt", "text/tiny.txt"}));
  EXPECT_NE(testing::identity_of(at("renewal.pwr")), testing::identity_of(at("first.pwr")));
  EXPECT_EQ(renewed, write(game, "fresh.pwr", options()));
}

TEST_F(Writer, FramesOfAnotherLevelOrFrameSizeAreNotTakenOver) {
  const GameTree game = tree(GAME);
  write(game, "first.pwr", options());
  auto other_level = taking_from("first.pwr", options());
  other_level.compression_level = 5;
  write(game, "level5.pwr", other_level);
  EXPECT_TRUE(reused().empty());
  auto other_frames = taking_from("first.pwr", options());
  other_frames.frame_bytes = FRAME_BYTES * 2;
  write(game, "frames.pwr", other_frames);
  EXPECT_EQ(reused(), (std::vector<std::string>{"text/tiny.txt"}));  // one frame either way
  // Format 4 stores its frames without magic number and checksum: a package of format 3 has no
  // frame it could take, and the reverse; nor can it be read without its signature file.
  auto format_3 = options();
  format_3.format_version = 3;
  write(game, "format3.pwr", format_3);
  write(game, "from-format3.pwr", taking_from("format3.pwr", options()));
  EXPECT_TRUE(reused().empty());
  write(game, "to-format3.pwr", taking_from("first.pwr", format_3));
  EXPECT_TRUE(reused().empty());
  auto unsigned_earlier = taking_from("first.pwr", options());
  unsigned_earlier.earlier_signature.clear();
  write(game, "unsigned.pwr", unsigned_earlier);
  EXPECT_TRUE(reused().empty());
}

TEST_F(Writer, AnUnreadableEarlierPackageIsLeftAside) {
  const GameTree game = tree(GAME);
  const std::string fresh = write(game, "fresh.pwr", options());
  std::ofstream(at("junk.pwr")) << "not a package";
  EXPECT_EQ(write(game, "renewal.pwr", taking_from("junk.pwr", options())), fresh);
  EXPECT_TRUE(reused().empty());
}

TEST_F(Writer, FormatVersionOneIsStillWrittenAndApplied) {
  const GameTree game = tree(GAME);
  auto old_format = options();
  old_format.format_version = 1;
  write(game, "v1.pwr", old_format);
  auto package = open_package(at("v1.pwr"));
  ASSERT_TRUE(package) << package.error().text();
  EXPECT_EQ(package->header.format_version, 1U);
  std::filesystem::create_directories(at("empty"));
  const auto applied = testing::run_butler(
      testing::apply_arguments(at("work"), at("out"), at("v1.pwr.sig"), at("v1.pwr"), at("empty")));
  ASSERT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(GAME));

  // Its frames carry no digests: a later package compresses everything again.
  write(game, "renewal.pwr", taking_from("v1.pwr", options()));
  EXPECT_TRUE(reused().empty());
}

// The bytes packaged must be the ones the scan read: what the thread that compressed them read of
// a file found settled is checked by the file's stamp (any write gives it another change time),
// and a file read whole otherwise against its digest; the frames of other files by their digest
// in order.
TEST_F(Writer, AFileChangedSinceItWasReadIsRefused) {
  const std::uint64_t far_future = ~std::uint64_t{0};
  const std::string fresh = write(tree(GAME), "fresh.pwr", options());
  const std::string world = GAME[2].content;
  std::string changed_world = world;
  changed_world[FRAME_BYTES + 10] ^= 1;
  const struct {
    const char* name;
    bool settled;
    const char* path;
    std::optional<std::string> rewritten;  // the file's new content, if it is written again
    bool refused;
  } cases[] = {
      {"a file of one frame, changed", false, "text/tiny.txt", "jello", true},
      {"a settled file of one frame, changed", true, "text/tiny.txt", "jello", true},
      {"a settled file of one frame, written again alike", true, "text/tiny.txt", "hello", false},
      {"frames hashed in order, changed", false, "data/world.pak", changed_world, true},
      {"frames of a settled file, changed", true, "data/world.pak", changed_world, true},
      {"frames of a settled file, written again alike", true, "data/world.pak", world, false},
      {"frames of a settled file, left alone", true, "data/world.pak", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GameTree game = tree(GAME, "game", {nullptr, nullptr, c.settled ? far_future : 0});
    const auto& world_file = game.files[2];
    ASSERT_EQ(world_file.path, "data/world.pak");
    EXPECT_EQ(world_file.settled.has_value(), c.settled);
    if (c.rewritten) {
      const timespec change_tick{0, 20'000'000};
      ::nanosleep(&change_tick, nullptr);  // lets the clock move past the scan
      brimhold::testing::write_file(at("game") / c.path, *c.rewritten);
    }
    log_.clear();
    std::filesystem::remove(at("package.pwr"));
    auto written = write_full_package(game, at("package.pwr"), options(3));
    if (c.refused) {
      ASSERT_FALSE(written);
      EXPECT_NE(written.error().text().find("File changed while packaging"), std::string::npos)
          << written.error().text();
      EXPECT_NE(written.error().text().find(c.path), std::string::npos) << written.error().text();
      EXPECT_FALSE(std::filesystem::exists(at("package.pwr")));
    } else {
      ASSERT_TRUE(written) << written.error().text();
      EXPECT_EQ(brimhold::testing::read_file(at("package.pwr")), fresh);
    }
  }
}

}  // namespace
}  // namespace brimhold::engine
