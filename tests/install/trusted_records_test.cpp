/*
 * Tests how an offered release is judged against the two records an installation keeps,
 * `latest.json` and the receipt inside `current`, and how that receipt is read by itself. The
 * tests write records straight into the fixture's folder, call the function and compare the full
 * text of its error. envelope signs a release with a chosen sequence, and offered turns such bytes
 * into the Release that check_trusted_records takes. The receipt tests then separate a tree that
 * is absent, which is no error, from one whose receipt is missing, unreadable or a link.
 */
#include "install/trusted_records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness/folder_link.hpp"
#include "install_fixture.hpp"
#include "release/signed_release.hpp"

namespace brimhold {
namespace {

using testing::InstallFixture;
using testing::ReleaseBuilder;
using testing::unix_now;
using testing::write_file;
namespace fs = std::filesystem;

constexpr const char* ROLLBACK = "The server offered an older release. Refusing a rollback";
constexpr const char* REUSED = "Release sequence was reused with different content";
constexpr const char* UNAVAILABLE =
    "Both trusted release records are unavailable. Restore the installation metadata or choose "
    "a new empty folder";
// A prefix: the tests append the path of the refused link, while the other texts here are compared
// as they stand.
const std::string LINKS = "Symbolic links and reparse points are not allowed in managed paths: ";
constexpr const char* RECEIPT_MISSING =
    "Installation receipt is missing. Restore the managed installation or select a new empty "
    "folder";

// The envelope of a release with this sequence; `version` makes the payload differ.
std::string envelope(const InstallFixture& fixture, std::uint64_t sequence,
                     const std::string& version = "1.0.0") {
  // Two calls with one sequence and different versions give the reuse case: the same number signed
  // over different content.
  return fixture.publisher.envelope(ReleaseBuilder(version).sequence(sequence).payload());
}

// An envelope as the feed would have given it: authenticated just now.
Release offered(const InstallFixture& fixture, const std::string& envelope_bytes) {
  // The current time is passed, so an offer is checked as of now. The receipt test below passes no
  // time when it reads a stored record.
  auto release = read_signed_release(envelope_bytes, fixture.context.publisher_key, unix_now(), 0);
  EXPECT_TRUE(release) << release.error().text();
  // A failed read is reported above and an empty Release returned, because ASSERT cannot be used
  // in a function that returns a value.
  return release.value_or(Release{});
}

// What the installation holds before the check; empty text means the file is absent.
struct Records {
  std::string latest;
  std::string receipt;
};

// Adds files and never removes any, so a caller that stores several sets in one folder has to
// empty it in between.
void store(const InstallFixture& fixture, const Records& records) {
  if (!records.latest.empty()) {
    write_file(fixture.root / "latest.json", records.latest);
  }
  if (!records.receipt.empty()) {
    write_file(fixture.root / "current/.launcher-receipt.json", records.receipt);
  }
}

std::string truncated(const std::string& text) {
  return text.substr(0, text.size() / 2);
}

TEST(CheckTrustedRecordsTest, RollbackAndReuseRulesOverTheTwoRecords) {
  InstallFixture fixture;
  const std::string seq6 = envelope(fixture, 6);
  const std::string seq7 = envelope(fixture, 7);
  const std::string seq7_other = envelope(fixture, 7, "1.0.1");
  const std::string seq8 = envelope(fixture, 8);
  const std::string seq9 = envelope(fixture, 9);
  // One byte more than 2 MiB (2,097,152), a size the record reader refuses.
  const std::string oversized(2'097'153, ' ');
  // Has a key of its own, so its envelope is well formed and signed but does not match the
  // publisher key in the fixture's context.
  testing::TestPublisher stranger;
  const std::string foreign7 = stranger.envelope(ReleaseBuilder().sequence(7).payload());

  struct Case {
    const char* what;
    Records records;
    std::string release;
    std::string expected;  // empty: passes
  };
  // An absent record differs from a failed one: with neither file present sequence 6 passes, but a
  // damaged latest without a readable receipt blocks even a newer release. One good record is
  // enough to decide. With latest 9 damaged and receipt 7 intact, 8 passes, which shows that the
  // unreadable 9 has no say; with both intact, the same 8 is a rollback.
  const std::vector<Case> cases = {
      {"fresh installation", {}, seq6, ""},
      {"damaged latest, receipt 7: same release", {truncated(seq9), seq7}, seq7, ""},
      {"damaged latest, receipt 7: newer", {truncated(seq9), seq7}, seq8, ""},
      {"damaged latest, receipt 7: older", {truncated(seq9), seq7}, seq6, ROLLBACK},
      {"damaged latest, receipt 7: reused", {truncated(seq9), seq7}, seq7_other, REUSED},
      {"damaged latest, no current", {truncated(seq9), ""}, seq8, UNAVAILABLE},
      {"both damaged", {truncated(seq9), truncated(seq7)}, seq8, UNAVAILABLE},
      {"latest 9 is looked at before receipt 7", {seq9, seq7}, seq8, ROLLBACK},
      {"latest 7 alone: reused", {seq7, ""}, seq7_other, REUSED},
      {"latest 7, damaged receipt", {seq7, "{}"}, seq8, ""},
      {"oversized latest counts as failed", {oversized, ""}, seq8, UNAVAILABLE},
      {"oversized latest, receipt 7", {oversized, seq7}, seq8, ""},
      {"record of another publisher counts as failed", {foreign7, ""}, seq8, UNAVAILABLE},
      {"newer than both", {seq7, seq6}, seq9, ""},
  };
  for (const Case& c : cases) {
    // Without this a record left empty in this case would still be there from the case before.
    fs::remove_all(fixture.root);
    fs::create_directories(fixture.root);
    store(fixture, c.records);
    auto checked = check_trusted_records(fixture.context, offered(fixture, c.release));
    if (c.expected.empty()) {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error().text();
    } else {
      // Must stop the test here, since the next line reads an error that exists only on failure.
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error().text(), c.expected) << c.what;
    }
  }
}

TEST(CheckTrustedRecordsTest, ExpiredStoredRecordStillCounts) {
  InstallFixture fixture;
  // In seconds. The stored record was published 200 days ago and expired 100 days ago, yet its
  // sequence 9 still makes the offered 8 a rollback: expiry does not wipe out what the
  // installation has already seen.
  const std::uint64_t day = 24 * 3600;
  write_file(fixture.root / "latest.json",
             fixture.publisher.envelope(ReleaseBuilder()
                                            .sequence(9)
                                            .published_at(unix_now() - 200 * day)
                                            .expires_at(unix_now() - 100 * day)
                                            .payload()));
  auto refused = check_trusted_records(fixture.context, offered(fixture, envelope(fixture, 8)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), ROLLBACK);
}

TEST(CheckTrustedRecordsTest, CurrentWithoutReceiptNeitherCountsNorFails) {
  InstallFixture fixture;
  // A tree without a receipt is no failed record, so with no latest.json either, the check passes
  // as for a fresh folder.
  write_file(fixture.root / "current/Brimhold.exe", "game");
  EXPECT_TRUE(check_trusted_records(fixture.context, offered(fixture, envelope(fixture, 1))));

  // Now one record has failed, and the tree without a receipt cannot stand in for it.
  write_file(fixture.root / "latest.json", "damaged");
  auto refused = check_trusted_records(fixture.context, offered(fixture, envelope(fixture, 1)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), UNAVAILABLE);
}

TEST(CheckTrustedRecordsTest, ChangesNothingOnDisk) {
  InstallFixture fixture;
  const std::string seq9 = envelope(fixture, 9);
  store(fixture, {seq9, "damaged"});
  // Covers both outcomes: 8 is refused and 10 accepted against the stored 9. Even after the
  // acceptance latest.json still holds 9 and the damaged receipt is not repaired, so recording a
  // release is not part of this check.
  ASSERT_FALSE(check_trusted_records(fixture.context, offered(fixture, envelope(fixture, 8))));
  EXPECT_TRUE(check_trusted_records(fixture.context, offered(fixture, envelope(fixture, 10))));
  EXPECT_EQ(testing::read_file(fixture.root / "latest.json"), seq9);
  EXPECT_EQ(testing::read_file(fixture.root / "current/.launcher-receipt.json"), "damaged");
}

TEST(ReadReceiptTest, AbsentTreeReceiptAndMissingReceipt) {
  InstallFixture fixture;
  const fs::path current = fixture.root / "current";

  auto absent = read_receipt(fixture.context, current);
  ASSERT_TRUE(absent) << absent.error().text();
  // The arrow reaches through the result to the optional inside it: the read succeeded, and there
  // is no receipt to report.
  EXPECT_FALSE(absent->has_value());

  write_file(current / "Brimhold.exe", "game");
  auto missing = read_receipt(fixture.context, current);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), RECEIPT_MISSING);

  const std::string seq7 = envelope(fixture, 7);
  write_file(current / ".launcher-receipt.json", seq7);
  auto found = read_receipt(fixture.context, current);
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->sequence, 7U);
  // The release keeps the exact bytes it was read from, not a text written anew.
  EXPECT_EQ((*found)->envelope_bytes, seq7);
}

TEST(ReadReceiptTest, TreeThatIsAFileHasNoReceipt) {
  InstallFixture fixture;
  write_file(fixture.root / "current", "not a folder");
  // Something exists at this path, so the answer is the missing-receipt error and not the empty
  // value given for an absent tree.
  auto missing = read_receipt(fixture.context, fixture.root / "current");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), RECEIPT_MISSING);
}

TEST(ReadReceiptTest, UnreadableOrInauthenticReceiptsKeepTheirOwnErrors) {
  InstallFixture fixture;
  const fs::path current = fixture.root / "current";
  const fs::path receipt = current / ".launcher-receipt.json";
  testing::TestPublisher stranger;
  const std::string foreign = stranger.envelope(ReleaseBuilder().payload());

  // The error each receipt gets from reading and authenticating it directly.
  auto direct_error = [&](const std::string& content) {
    // Expected texts come from the reader itself, so this test checks that read_receipt passes
    // them on unchanged and does not fix their wording. No time is given, as a stored receipt may
    // be older than its expiry.
    auto release = read_signed_release(content, fixture.context.publisher_key, std::nullopt, 0);
    EXPECT_FALSE(release);
    return release ? std::string() : release.error().text();
  };
  struct Case {
    const char* what;
    std::string content;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"oversized", std::string(2'097'153, ' '),
       "File exceeds its allowed size: " + receipt.string()},
      {"truncated", truncated(envelope(fixture, 3)), direct_error(truncated(envelope(fixture, 3)))},
      {"another publisher", foreign, direct_error(foreign)},
  };
  for (const Case& c : cases) {
    write_file(receipt, c.content);
    auto refused = read_receipt(fixture.context, current);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error().text(), c.expected) << c.what;
  }

  // A link in the receipt's place: to a file where this system makes such links, and to a
  // folder everywhere.
  fs::remove(receipt);
  // The target is a properly signed envelope, so the refusal can come only from the link and not
  // from what it leads to.
  write_file(fixture.dir / "elsewhere.json", envelope(fixture, 3));
  if (testing::make_file_link(fixture.dir / "elsewhere.json", receipt)) {
    auto link = read_receipt(fixture.context, current);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().text(), LINKS + receipt.string());
    // Removes the link itself, not its target, and frees the place for the folder link below.
    fs::remove(receipt);
  }
  fs::create_directory(fixture.dir / "elsewhere");
  const testing::FolderLink link(fixture.dir / "elsewhere", receipt);
  auto refused = read_receipt(fixture.context, current);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), LINKS + receipt.string());
}

}  // namespace
}  // namespace brimhold
