// The launcher's own release record: its envelope, its rules and the order of launcher versions.
#include <gtest/gtest.h>

#include <compare>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "harness/release_fixture.hpp"
#include "release/launcher_release.hpp"
#include "release/launcher_version.hpp"
#include "support/sha256.hpp"

namespace brimhold {
namespace {

using testing::TestPublisher;
using testing::unix_now;

// Builds one entry of the record's file list. The size and digest are both taken from the same
// content, so they agree: "setup" gives 5 bytes and "archive" gives 7. The folder is fixed at
// 0.1.5 and must match the version set in valid_record(), because the reader rejects a path in
// another version's folder.
nlohmann::ordered_json launcher_file(std::string kind, std::string name, std::string content) {
  nlohmann::ordered_json file;
  file["kind"] = std::move(kind);
  file["path"] = "/downloads/launcher-update/0.1.5/" + name;
  file["bytes"] = content.size();
  file["sha256"] = sha256_hex(content);
  return file;
}

// A valid record of launcher 0.1.5 with a setup and a portable archive.
nlohmann::ordered_json valid_record() {
  nlohmann::ordered_json record;
  record["schema_version"] = 1;
  record["channel"] = "launcher";
  record["sequence"] = 3;
  // The record is already published, 60 seconds ago, and has a day left. Cases that leave these
  // times alone therefore fail for their own reason and not because of the clock.
  record["published_at"] = unix_now() - 60;
  record["expires_at"] = unix_now() + 86'400;
  record["version"] = "0.1.5";
  record["files"] = nlohmann::ordered_json::array(
      {launcher_file("windows-setup", "BrimholdLauncherSetup-0.1.5.exe", "setup"),
       launcher_file("linux-archive", "brimhold-launcher-0.1.5-linux-x86_64.tar.gz", "archive")});
  return record;
}

// One change to a fresh valid record, with the start of the error text it must cause.
struct RecordCase {
  const char* name;
  std::function<void(nlohmann::ordered_json&)> change;
  // Empty: the record reads.
  std::string error;
};

// Each case breaks a record that is otherwise valid, so the expected message shows which rule
// turned it down. A new rule in the reader needs its own row here, and valid_record() must go on
// passing it.
TEST(LauncherRelease, RecordRules) {
  // Read once, so that the times set by the cases and the time given to the reader are the same
  // number. The cases at the edge of a limit depend on this.
  const std::uint64_t now = unix_now();
  const RecordCase cases[] = {
      {"valid", [](auto&) {}, ""},
      {"game channel", [](auto& r) { r["channel"] = "playtest"; },
       "Unsupported launcher release channel or format"},
      {"schema 2", [](auto& r) { r["schema_version"] = 2; },
       "Unsupported launcher release channel or format"},
      {"sequence 0", [](auto& r) { r["sequence"] = 0; },
       "Release sequence is older than the trusted version"},
      {"expired",
       [now](auto& r) {
         // An expires_at equal to now already counts as expired. Publication moves back a day,
         // which leaves a plain one-day interval, so the expiry is what gets reported.
         r["published_at"] = now - 86'400;
         r["expires_at"] = now;
       },
       "Release metadata expired. Connect to the internet and check for a new release"},
      {"dated ahead",
       [now](auto& r) {
         // Publication lies 601 seconds ahead while expiry stays later still, so the interval is
         // positive and only the future date is at fault.
         r["published_at"] = now + 601;
         r["expires_at"] = now + 86'400;
       },
       "Release metadata is dated in the future. Check the computer clock"},
      {"121 days", [now](auto& r) { r["expires_at"] = now - 60 + 121 * 86'400; },
       "Invalid release validity interval"},
      {"game-style version", [](auto& r) { r["version"] = "0.1.5-rc1"; },
       "Invalid launcher version"},
      {"no files", [](auto& r) { r["files"] = nlohmann::ordered_json::array(); },
       "Invalid launcher file count"},
      {"unknown kind", [](auto& r) { r["files"][1]["kind"] = "macos-image"; },
       "Unknown launcher file kind"},
      {"kind twice", [](auto& r) { r["files"][1]["kind"] = "windows-setup"; },
       "Duplicate launcher file kind"},
      {"other version's folder",
       [](auto& r) { r["files"][0]["path"] = "/downloads/launcher-update/0.1.4/setup.exe"; },
       "Artifact must be in the release's same-origin directory"},
      {"game content folder",
       [](auto& r) { r["files"][0]["path"] = "/downloads/launcher-content/0.1.5/setup.exe"; },
       "Artifact must be in the release's same-origin directory"},
      {"sub-folder",
       [](auto& r) { r["files"][0]["path"] = "/downloads/launcher-update/0.1.5/a/setup.exe"; },
       "Invalid artifact filename"},
      {"setup not .exe",
       [](auto& r) { r["files"][0]["path"] = "/downloads/launcher-update/0.1.5/setup.msi"; },
       "Invalid launcher file name"},
      {"empty file", [](auto& r) { r["files"][0]["bytes"] = 0; }, "Invalid artifact size"},
      {"upper-case digest", [](auto& r) { r["files"][0]["sha256"] = std::string(64, 'A'); },
       "Expected a lowercase SHA-256 or key hex value"},
      {"extra member", [](auto& r) { r["note"] = ""; }, "Read authenticated launcher release: "},
  };
  const TestPublisher publisher;
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::ordered_json record = valid_record();
    // The change comes before the envelope is made, so the signature covers the altered record and
    // the reader gets as far as the rule under test.
    c.change(record);
    auto read = read_signed_launcher_release(publisher.envelope(record.dump()),
                                             publisher.public_key(), now);
    // The valid case needs its own branch: every string starts with an empty one, so the prefix
    // check below would accept any error.
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(read->version, "0.1.5");
      ASSERT_NE(read->file(LauncherFileKind::LinuxArchive), nullptr);
      // The 7 bytes are the length of "archive", the content given to the Linux file in
      // valid_record().
      EXPECT_EQ(read->file(LauncherFileKind::LinuxArchive)->bytes, 7u);
      // A kind the record doesn't list gives a null pointer, so callers must check before using
      // the result.
      EXPECT_EQ(read->file(LauncherFileKind::LinuxPackage), nullptr);
    } else {
      ASSERT_FALSE(read);
      // Only the start is compared, because some messages, such as the one for an extra member,
      // end in a colon and may go on with details.
      EXPECT_TRUE(read.error().text().starts_with(c.error)) << read.error().text();
    }
  }
}

TEST(LauncherRelease, EnvelopeRulesAreTheGameRecords) {
  const TestPublisher publisher;
  const TestPublisher stranger;
  const std::string payload = valid_record().dump();
  // The envelope is made by one publisher and checked against the key of another, so a valid
  // payload alone is not enough.
  auto foreign =
      read_signed_launcher_release(stranger.envelope(payload), publisher.public_key(), unix_now());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().chain().front(),
            "Release signature is not from the trusted Brimhold publisher");
  // 2,097,153 is one byte over 2 MiB. The text is only spaces and no envelope at all, yet the size
  // is what gets reported, so that check comes ahead of parsing.
  auto oversized =
      read_signed_launcher_release(std::string(2'097'153, ' '), publisher.public_key(), unix_now());
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().text(), "Release metadata is too large");
  // Without the clock a stored record that has expired since still reads.
  nlohmann::ordered_json old = valid_record();
  // Both times are long past but in the right order, 1,000 seconds apart, so the interval itself
  // gives no reason to reject the record.
  old["published_at"] = 1'000;
  old["expires_at"] = 2'000;
  EXPECT_TRUE(
      read_signed_launcher_release(publisher.envelope(old.dump()), publisher.public_key(), {}));
}

// Parts compare as numbers from the left: 0.1.10 is above 0.1.9 although text order says
// otherwise, and 0.2 beats 0.1.99 at the second part. A missing part counts as zero, so 1.2 equals
// 1.2.0.
TEST(LauncherVersion, OrdersNumberByNumber) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering order;
  };
  const Case cases[] = {
      {"0.1.5", "0.1.4", std::strong_ordering::greater},
      {"0.1.10", "0.1.9", std::strong_ordering::greater},
      {"0.2", "0.1.99", std::strong_ordering::greater},
      {"1.2", "1.2.0", std::strong_ordering::equal},
      {"0.1.4", "0.1.4", std::strong_ordering::equal},
      {"0.1.3", "0.1.4", std::strong_ordering::less},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const auto order = compare_launcher_versions(c.a, c.b);
    // The result may hold no order, so it is checked before it is dereferenced.
    ASSERT_TRUE(order);
    EXPECT_EQ(*order, c.order);
  }
  // These cover empty text, empty parts, a leading zero, five parts, a letter, a sign and a
  // ten-digit number.
  for (const char* invalid : {"", "1.", ".1", "01.2", "1.2.3.4.5", "1.2a", "+1", "1234567890"}) {
    SCOPED_TRACE(invalid);
    EXPECT_FALSE(validate_launcher_version(invalid));
    // An invalid version gives no order at all, not "less" or "equal", so a caller can't mistake
    // it for an old release.
    EXPECT_FALSE(compare_launcher_versions(invalid, "1"));
  }
}

}  // namespace
}  // namespace brimhold
