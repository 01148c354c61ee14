#include "storage/digest_memo.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace brimhold {
namespace {

bool same_file_unchanged(const platform::FileStatus& a, const platform::FileStatus& b) {
  return a.kind == platform::FileKind::Regular && b.kind == platform::FileKind::Regular &&
         a.identity == b.identity && a.size == b.size && a.modified_ns == b.modified_ns &&
         a.changed_ns == b.changed_ns;
}

}  // namespace

std::optional<std::string> DigestMemo::find(const platform::FileStatus& status) const {
  const std::scoped_lock lock(mutex_);
  const auto found = entries_.find(status.identity);
  if (found == entries_.end()) {
    return std::nullopt;
  }
  const Entry& entry = found->second;
  if (!same_file_unchanged(entry.status, status) &&
      !linked_since(entry, status, links_made_before_ns_)) {
    return std::nullopt;
  }
  return entry.digest;
}

bool DigestMemo::confirm_unchanged(const platform::FileStatus& status) {
  const std::scoped_lock lock(mutex_);
  const auto found = entries_.find(status.identity);
  if (found == entries_.end()) {
    return false;
  }
  if (!same_file_unchanged(found->second.status, status)) {
    entries_.erase(found);
    return false;
  }
  found->second.confirmed = true;
  return true;
}

void DigestMemo::accept_links_made_before(std::uint64_t ended_ns) {
  const std::scoped_lock lock(mutex_);
  links_made_before_ns_ = ended_ns;
}

// Every change made so far carries a change time no later than the precise clock's reading; once
// the coarse clock the file systems stamp with has passed it, every later change carries a later
// time. A clock set back meanwhile ends the wait after two ticks.
void DigestMemo::accept_links_made_until_now() {
  const std::uint64_t ended_ns = platform::precise_clock_now_ns();
  constexpr auto WAIT = std::chrono::milliseconds(1);
  for (std::uint64_t waited = 0;
       platform::file_clock_now_ns() <= ended_ns && waited < 2 * CLOCK_TICK_NS;
       waited += std::chrono::nanoseconds(WAIT).count()) {
    std::this_thread::sleep_for(WAIT);
  }
  accept_links_made_before(ended_ns + 1);
}

// The memo's lock is held. The change time is checked against both ends: later than the one
// confirmed before the engine ran (it moved, so the confirmed status no longer serves), and
// earlier than the file clock read after the engine ended, so that no change after the engine
// can pass (a change made after that reading carries a change time no earlier than it).
bool DigestMemo::linked_since(const Entry& entry, const platform::FileStatus& status,
                              std::uint64_t links_made_before_ns) {
  const platform::FileStatus& was = entry.status;
  return entry.confirmed && links_made_before_ns != 0 &&
         status.kind == platform::FileKind::Regular && status.identity == was.identity &&
         status.size == was.size && status.modified_ns == was.modified_ns &&
         status.links > was.links && status.changed_ns > was.changed_ns &&
         status.changed_ns < links_made_before_ns;
}

void DigestMemo::remember(const platform::FileStatus& before, const platform::FileStatus& after,
                          std::uint64_t began_ns, std::string digest) {
  if (!same_file_unchanged(before, after) || before.changed_ns + CLOCK_TICK_NS >= began_ns) {
    return;
  }
  const std::scoped_lock lock(mutex_);
  entries_.insert_or_assign(before.identity, Entry{before, std::move(digest)});
}

std::size_t DigestMemo::IdentityHash::operator()(const platform::FileIdentity& identity) const {
  const std::hash<std::uint64_t> hash;
  return hash(identity.volume) ^ (hash(identity.file[0]) * 31) ^ (hash(identity.file[1]) * 131);
}

}  // namespace brimhold
