#include "storage/digest_memo.hpp"

#include <functional>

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
  if (found == entries_.end() || !same_file_unchanged(found->second.status, status)) {
    return std::nullopt;
  }
  return found->second.digest;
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
