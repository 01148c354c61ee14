#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "context/launcher_context.hpp"
#include "release/release.hpp"
#include "support/error.hpp"
#include "support/json_record.hpp"

namespace brimhold {

// The most `journal.json` may hold before it is read at all.
inline constexpr std::uint64_t MAX_JOURNAL_BYTES = 8'192;

// The update journal: which release is staged in `staging`, from which package, and whether the
// staged tree is complete and committed.
struct Journal {
  std::uint64_t sequence = 0;
  std::string version;
  // release_payload_hash of the staged release.
  std::string payload_hash;
  // Built from an incremental package rather than the full one.
  bool delta = false;
  // The staged tree is complete, verified and carries its receipt: it must replace `current`.
  bool promoting = false;

  bool operator==(const Journal&) const = default;
};

template <>
struct JsonRecord<Journal> {
  static constexpr auto fields = std::tuple(
      json_field("sequence", &Journal::sequence), json_field("version", &Journal::version),
      json_field("payload_hash", &Journal::payload_hash), json_field("delta", &Journal::delta),
      json_field("promoting", &Journal::promoting));
};

// The journal for staging `release`, not yet committed.
Journal journal_for(const Release& release, bool delta, bool promoting);

// The journal as written: one compact object, members in declaration order, no line feed.
std::string journal_text(const Journal& journal);

// Replaces `journal.json` in the installation root atomically.
Status write_journal(const LauncherContext& context, const Journal& journal);

// The stored journal, or empty when there is none. An unreadable, oversized or invalid journal
// fails with the reader's own error.
Result<std::optional<Journal>> read_journal(const LauncherContext& context);

// Deletes `journal.json` and makes the deletion durable.
Status remove_journal(const LauncherContext& context);

}  // namespace brimhold
