// A pending file read back for its digest while it is flushed and moved into place: a file that
// another writer changes meanwhile is told as it is in place, read again, or refused.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>

#include "engine/files/file_io.hpp"
#include "engine/pack/pending_file.hpp"
#include "harness/temp_dir.hpp"
#include "platform/file_status.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {
namespace {

Digest digest_of(const std::string& bytes) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(PendingFileTest, AFileReadBackAsItIsFlushedIsToldAsItIsInPlace) {
  const std::string written(9 << 20, 'a');  // several parts of the read-back
  std::string rewritten = written;
  rewritten[5 << 20] = 'b';
  const struct {
    const char* name;
    // Another writer's change to the temporary file while it is read back.
    std::function<void(const std::filesystem::path&)> change;
    const std::string* in_place;  // the bytes told, or none when refused
  } cases[] = {
      {"left alone", [](const auto&) {}, &written},
      {"one byte written over",
       [&](const auto& file) {
         auto other = platform::open_or_create(file);
         ASSERT_TRUE(other);
         ASSERT_TRUE(write_all_at(
             *other, 5 << 20,
             std::span(reinterpret_cast<const std::uint8_t*>(rewritten.data() + (5 << 20)), 1)));
       },
       &rewritten},
      {"grown",
       [](const auto& file) {
         auto other = platform::open_for_appending(file);
         ASSERT_TRUE(other);
         ASSERT_TRUE(other->write_all(std::string_view("more")));
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    brimhold::testing::TempDir dir;
    PendingFile file(dir / "package");
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.append(
        std::span(reinterpret_cast<const std::uint8_t*>(written.data()), written.size())));
    auto told = file.commit_hashed([&] {
      const timespec change_tick{0, 20'000'000};
      ::nanosleep(&change_tick, nullptr);  // lets the file clock move past the last write
      c.change(dir / "package.writing");
      return Status{};
    });
    if (c.in_place == nullptr) {
      ASSERT_FALSE(told);
      EXPECT_NE(told.error().text().find("changed"), std::string::npos) << told.error().text();
      continue;
    }
    ASSERT_TRUE(told) << told.error().text();
    EXPECT_EQ(brimhold::testing::read_file(dir / "package"), *c.in_place);
    EXPECT_EQ(told->bytes, c.in_place->size());
    EXPECT_EQ(told->sha256, digest_of(*c.in_place));
    auto placed = platform::open_for_reading(dir / "package");
    ASSERT_TRUE(placed);
    auto status = platform::file_status(*placed);
    ASSERT_TRUE(status);
    EXPECT_EQ(told->stamp, stamp_of(*status));
  }
}

}  // namespace
}  // namespace brimhold::engine
