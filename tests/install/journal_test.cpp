/*
 * Checks the journal that ties a staging folder to one update, the installation summary, and the
 * staging preparation that decides by the journal. The tests write files below a fixture's root,
 * call the function and compare exact file contents or error texts. For staging, a marker file
 * planted beforehand tells a kept folder from a replaced one. A matching journal keeps the folder,
 * a missing or different one gives a fresh folder, and an unreadable one stops the preparation
 * with everything left in place.
 */
#include "install/journal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "game_trees.hpp"
#include "harness/folder_link.hpp"
#include "install/install_summary.hpp"
#include "install/staging.hpp"
#include "release/signed_release.hpp"

namespace brimhold {
namespace {

using testing::InstallFixture;
using testing::read_file;
using testing::ReleaseBuilder;
using testing::sign_release;
using testing::write_file;
namespace fs = std::filesystem;

TEST(JournalTest, WrittenCompactInMemberOrderAndReadBack) {
  InstallFixture fixture;
  // The sequence is 2^64 - 1, the largest unsigned 64-bit value, which would not survive a detour
  // through a signed integer or a double. The quotes in the version must be escaped on writing and
  // restored on reading.
  const Journal journal{.sequence = 18446744073709551615ULL,
                        .version = "1.2.0-beta \"q\"",
                        .payload_hash = std::string(64, 'a'),
                        .delta = true,
                        .promoting = false};
  ASSERT_TRUE(write_journal(fixture.context, journal));
  EXPECT_EQ(read_file(fixture.root / "journal.json"),
            "{\"sequence\":18446744073709551615,\"version\":\"1.2.0-beta \\\"q\\\"\","
            "\"payload_hash\":\"" +
                std::string(64, 'a') + "\",\"delta\":true,\"promoting\":false}");
  auto read = read_journal(fixture.context);
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_TRUE(*read);
  EXPECT_EQ(**read, journal);
}

TEST(JournalTest, AbsentJournalReadsAsNone) {
  InstallFixture fixture;
  auto read = read_journal(fixture.context);
  // The result has two levels: the outer one says whether reading worked, the inner one whether a
  // journal exists. Absence is therefore a success that holds nothing.
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
}

// Only a journal that is not there reads as none. One that cannot be looked at is an error:
// taken for none, it would let the next update discard a staged tree that may be the only
// copy of the committed game.
TEST(JournalTest, AJournalThatCannotBeLookedAtIsAnErrorNotNone) {
  InstallFixture fixture;
  fs::create_directory(fixture.dir / "elsewhere");
  // The link stands at the journal's own path and leads to a folder that exists, so the refusal is
  // about the link and not about a missing target.
  const testing::FolderLink link(fixture.dir / "elsewhere", fixture.root / "journal.json");
  auto read = read_journal(fixture.context);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(),
            "Symbolic links and reparse points are not allowed in managed paths: " +
                (fixture.root / "journal.json").string());
}

TEST(JournalTest, StrictReading) {
  InstallFixture fixture;
  const std::string hash(64, 'b');
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  };
  // Member order is free, but the set of members and their types are not: an extra, missing or
  // repeated member fails the whole read. In the last case the version alone has 8200 characters,
  // which takes an otherwise valid text past 8192 bytes.
  const std::vector<Case> cases = {
      {"members in another order",
       R"({"promoting":true,"delta":false,"payload_hash":")" + hash +
           R"(","version":"1","sequence":3})",
       true},
      {"a sixth member",
       R"({"sequence":3,"version":"1","payload_hash":")" + hash +
           R"(","delta":false,"promoting":true,"extra":1})",
       false},
      {"no delta",
       R"({"sequence":3,"version":"1","payload_hash":")" + hash + R"(","promoting":true})", false},
      {"a member twice",
       R"({"sequence":3,"sequence":3,"version":"1","payload_hash":")" + hash +
           R"(","delta":false,"promoting":true})",
       false},
      {"a negative sequence",
       R"({"sequence":-3,"version":"1","payload_hash":")" + hash +
           R"(","delta":false,"promoting":true})",
       false},
      {"a boolean as a string",
       R"({"sequence":3,"version":"1","payload_hash":")" + hash +
           R"(","delta":"false","promoting":true})",
       false},
      {"truncated", R"({"sequence":3,"version":"1")", false},
      {"larger than 8192 bytes",
       R"({"sequence":3,"version":")" + std::string(8'200, 'v') + R"(","payload_hash":")" + hash +
           R"(","delta":false,"promoting":true})",
       false},
  };
  for (const Case& c : cases) {
    write_file(fixture.root / "journal.json", c.text);
    auto read = read_journal(fixture.context);
    EXPECT_EQ(read.has_value(), c.accepted) << c.what;
  }
}

TEST(InstallSummaryTest, ExactWrittenForm) {
  InstallFixture fixture;
  auto release = sign_release(fixture, ReleaseBuilder("2.5.1").sequence(42));
  ASSERT_TRUE(write_install_summary(fixture.context, release.release));
  // Unlike the compact journal, the summary is indented by two spaces, has its members in
  // alphabetical order and ends without a newline.
  EXPECT_EQ(read_file(fixture.root / "install.json"),
            "{\n  \"installed_bytes\": " + std::to_string(release.release.installed_bytes) +
                ",\n  \"schema_version\": 1,\n  \"sequence\": 42,\n  \"version\": \"2.5.1\"\n}");
}

// A file inside `staging` that shows whether the folder was kept.
void mark_staging(const InstallFixture& fixture) {
  write_file(fixture.root / "staging/work/checkpoint", "kept");
}
// A folder removed and made anew lacks the marker, so this tells a kept `staging` from a fresh one
// where checking for the folder itself could not.
bool staging_kept(const InstallFixture& fixture) {
  return fs::exists(fixture.root / "staging/work/checkpoint");
}

TEST(PrepareStagingTest, FreshStagingWritesTheJournal) {
  InstallFixture fixture;
  auto release = sign_release(fixture, ReleaseBuilder("1.1.0").sequence(5));
  ASSERT_TRUE(prepare_staging(fixture.context, release.release, true));
  EXPECT_TRUE(fs::is_directory(fixture.root / "staging"));
  // A fresh journal records the package choice passed in (`true`, the delta) and starts with
  // `promoting` false, since nothing is committed yet.
  EXPECT_EQ(read_file(fixture.root / "journal.json"),
            journal_text(journal_for(release.release, true, false)));
}

TEST(PrepareStagingTest, KeepsOnlyTheSameUpdatesStaging) {
  InstallFixture fixture;
  auto release = sign_release(fixture, ReleaseBuilder("1.1.0").sequence(5));
  auto next_sequence = sign_release(fixture, ReleaseBuilder("1.1.0").sequence(6));
  // Version and sequence equal those of `release`; only the full package differs, so the payload
  // hash is what must tell the two apart.
  auto other_payload =
      sign_release(fixture, ReleaseBuilder("1.1.0").sequence(5).full_content("other package"));

  struct Case {
    const char* what;
    Journal stored;
    bool kept;
  };
  const Journal same = journal_for(release.release, true, false);
  // Differs from `same` only in `promoting`, which shows that a commit mark alone rules out
  // continuing with that staging.
  Journal committed = same;
  committed.promoting = true;
  Journal other_version_text = same;
  other_version_text.version = "recorded, never compared";
  const std::vector<Case> cases = {
      {"the same update", same, true},
      {"the same update, version text differs", other_version_text, true},
      {"another package choice", journal_for(release.release, false, false), false},
      {"another sequence", journal_for(next_sequence.release, true, false), false},
      {"another payload", journal_for(other_payload.release, true, false), false},
      {"a committed journal", committed, false},
  };
  for (const Case& c : cases) {
    // The cases share one fixture, so each writes its journal and marker again and does not depend
    // on what the case before it left.
    ASSERT_TRUE(write_journal(fixture.context, c.stored));
    mark_staging(fixture);
    auto prepared = prepare_staging(fixture.context, release.release, true);
    ASSERT_TRUE(prepared) << c.what << ": " << prepared.error().text();
    EXPECT_EQ(staging_kept(fixture), c.kept) << c.what;
    EXPECT_TRUE(fs::is_directory(fixture.root / "staging")) << c.what;
    // Kept staging leaves the stored journal untouched, byte for byte: in the second case it still
    // says "recorded, never compared" afterwards. Replaced staging gets a journal for the
    // requested update.
    const std::string expected = c.kept ? journal_text(c.stored) : journal_text(same);
    EXPECT_EQ(read_file(fixture.root / "journal.json"), expected) << c.what;
  }
}

TEST(PrepareStagingTest, WithoutJournalAnyStagingIsReplaced) {
  InstallFixture fixture;
  auto release = sign_release(fixture, ReleaseBuilder("1.1.0"));
  mark_staging(fixture);
  // With no journal, nothing says which update the folder belongs to, so its contents are not
  // reused.
  ASSERT_TRUE(prepare_staging(fixture.context, release.release, false));
  EXPECT_FALSE(staging_kept(fixture));
}

TEST(PrepareStagingTest, AnUnreadableJournalStopsWithItsErrorAndChangesNothing) {
  // The journal is unreadable in two ways: JSON that parses but lacks members, and a link in the
  // journal's place.
  for (const bool link : {false, true}) {
    InstallFixture fixture;
    auto release = sign_release(fixture, ReleaseBuilder("1.1.0"));
    const fs::path journal = fixture.root / "journal.json";
    // Declared outside the branch so that the link lasts through the checks below, and after the
    // fixture so that it is destroyed before the temporary folder.
    std::optional<testing::FolderLink> folder_link;
    if (link) {
      write_file(fixture.dir / "elsewhere" / "kept", "x");
      folder_link.emplace(fixture.dir / "elsewhere", journal);
    } else {
      write_file(journal, "{\"sequence\":1}");
    }
    mark_staging(fixture);
    auto prepared = prepare_staging(fixture.context, release.release, false);
    ASSERT_FALSE(prepared) << link;
    EXPECT_TRUE(staging_kept(fixture)) << link;
    if (link) {
      // Reading through the journal's path shows both that the link is still there and that the
      // folder behind it was not emptied.
      EXPECT_EQ(read_file(journal / "kept"), "x");
    } else {
      EXPECT_EQ(read_file(journal), "{\"sequence\":1}");
    }
  }
}

}  // namespace
}  // namespace brimhold
