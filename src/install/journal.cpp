/*
 * Keeps the on-disk record that ties the staged tree to one release and one kind of package. A run
 * builds the expected record with journal_for and compares it with what read_journal returns to
 * decide whether to continue a full build. Once the staged tree is verified, install_release
 * writes the record again with `promoting` set, then has recover_installation carry out the
 * promotion.
 */
#include "install/journal.hpp"

#include <nlohmann/json.hpp>

#include "install/step_failure.hpp"
#include "platform/directories.hpp"
#include "platform/file.hpp"
#include "release/signed_release.hpp"
#include "storage/installation_layout.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {
namespace {

std::filesystem::path journal_path(const LauncherContext& context) {
  return context.install_root / JOURNAL_FILE_NAME;
}

}  // namespace

// Journals are compared whole, so the same version with another payload hash, or with `delta`
// flipped, counts as different staging.
Journal journal_for(const Release& release, bool delta, bool promoting) {
  return Journal{
      .sequence = release.sequence,
      .version = release.version,
      .payload_hash = release_payload_hash(release),
      .delta = delta,
      .promoting = promoting,
  };
}

std::string journal_text(const Journal& journal) {
  // ordered_json keeps insertion order; plain json would sort the names and put "delta" first.
  nlohmann::ordered_json json;
  json["sequence"] = journal.sequence;
  json["version"] = journal.version;
  json["payload_hash"] = journal.payload_hash;
  json["delta"] = journal.delta;
  json["promoting"] = journal.promoting;
  return json.dump();
}

Status write_journal(const LauncherContext& context, const Journal& journal) {
  return in_step(write_file_atomic(journal_path(context), journal_text(journal)),
                 "Write the update journal", journal_path(context));
}

Result<std::optional<Journal>> read_journal(const LauncherContext& context) {
  const std::filesystem::path path = journal_path(context);
  // Only a journal that is surely not there means there is nothing staged; one that cannot be
  // looked at is read, and the read reports why it fails.
  if (!may_be_present(path)) {
    return std::optional<Journal>();
  }
  auto text = read_file_bounded(path, MAX_JOURNAL_BYTES);
  if (!text) {
    return fail(std::move(text.error()));
  }
  auto journal = read_json_record<Journal>(*text);
  if (!journal) {
    return fail(std::move(journal.error()));
  }
  return std::optional<Journal>(std::move(*journal));
}

Status remove_journal(const LauncherContext& context) {
  if (auto removed = platform::remove_file(journal_path(context)); !removed) {
    return removed;
  }
  // Without this sync, a power loss could bring the deleted journal back.
  return platform::sync_directory(context.install_root);
}

}  // namespace brimhold
