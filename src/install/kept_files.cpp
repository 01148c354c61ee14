#include "install/kept_files.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "platform/attributes.hpp"
#include "platform/path_text.hpp"
#include "storage/managed_files.hpp"
#include "storage/stoppable_hash.hpp"
#include "storage/verify.hpp"
#include "support/parallel_jobs.hpp"

namespace brimhold {
namespace {

constexpr const char* CHECKING_TEXT = "Verifying game files";

// An installed file worth hashing: it may hold the bytes of a wanted file.
struct Candidate {
  std::string path;
  std::uint64_t bytes = 0;
  std::optional<std::string> sha256;  // as computed now, once hashed
};

// The installed files that might hold a wanted file's bytes: each wanted file's own path, and
// the paths the installed release lists with a wanted file's size and digest. Each path once.
std::vector<Candidate> candidates_for(std::span<const FileEntry> wanted,
                                      const std::optional<Release>& installed) {
  std::map<std::string, std::uint64_t> paths;
  std::set<std::pair<std::uint64_t, std::string>> wanted_content;
  for (const FileEntry& file : wanted) {
    if (file.bytes > 0) {
      paths.emplace(file.path, file.bytes);
      wanted_content.emplace(file.bytes, file.sha256);
    }
  }
  if (installed) {
    for (const FileEntry& file : installed->files) {
      if (wanted_content.contains({file.bytes, file.sha256})) {
        paths.emplace(file.path, file.bytes);
      }
    }
  }
  std::vector<Candidate> candidates;
  candidates.reserve(paths.size());
  for (auto& [path, bytes] : paths) {
    candidates.push_back({path, bytes, std::nullopt});
  }
  return candidates;
}

// Hashes the candidates that are regular files of the expected size, reached without links.
// One that cannot be read is simply not kept; a pause stops the whole check.
class CandidateHasher {
 public:
  CandidateHasher(const std::filesystem::path& current, std::vector<Candidate>& candidates,
                  const ProgressSink& sink, DigestMemo* memo)
      : current_(current), candidates_(candidates), sink_(sink), memo_(memo) {
    for (const Candidate& candidate : candidates_) {
      total_ += candidate.bytes;
    }
  }

  Status run() {
    const auto workers = static_cast<unsigned>(default_verify_workers());
    return run_parallel(candidates_.size(), workers, [&](std::size_t c) { return hash(c); });
  }

 private:
  Status hash(std::size_t c) {
    Candidate& candidate = candidates_[c];
    auto digest = digest_now(candidate);
    if (!digest) {
      return fail(std::move(digest.error()));
    }
    candidate.sha256 = std::move(*digest);
    const std::uint64_t done = done_ += candidate.bytes;
    std::lock_guard lock(report_mutex_);
    sink_.report(ProgressStage::Verifying, done, total_, CHECKING_TEXT);
    return {};
  }

  // The candidate's digest now; nothing when it is not a regular file of its size reached
  // without links, or cannot be read (the engine could not copy it either). Fails only on a
  // pause.
  Result<std::optional<std::string>> digest_now(const Candidate& candidate) const {
    const std::filesystem::path path = current_ / platform::path_from_text(candidate.path);
    if (!refuse_links_in_path(path)) {
      return std::nullopt;
    }
    auto attributes = platform::attributes_following(path);
    if (!attributes || attributes->kind != platform::FileKind::Regular ||
        attributes->size != candidate.bytes) {
      return std::nullopt;
    }
    std::vector<std::uint8_t> buffer(HASH_BUFFER_BYTES);
    auto digest = sha256_file_until(
        path, buffer, [this] { return sink_.paused(); }, memo_);
    if (!digest) {
      if (digest.error().is_paused()) {
        return fail(std::move(digest.error()));
      }
      return std::nullopt;
    }
    return std::optional(std::move(*digest));
  }

  const std::filesystem::path& current_;
  std::vector<Candidate>& candidates_;
  const ProgressSink& sink_;
  DigestMemo* memo_;
  std::uint64_t total_ = 0;
  std::atomic<std::uint64_t> done_ = 0;
  std::mutex report_mutex_;
};

}  // namespace

Result<KeptFiles> find_kept_files(const std::filesystem::path& current,
                                  std::span<const FileEntry> wanted,
                                  const std::optional<Release>& installed, const ProgressSink& sink,
                                  DigestMemo* memo) {
  std::vector<Candidate> candidates = candidates_for(wanted, installed);
  if (auto hashed = CandidateHasher(current, candidates, sink, memo).run(); !hashed) {
    return fail(std::move(hashed.error()));
  }
  std::map<std::string_view, const Candidate*> by_path;
  std::map<std::pair<std::uint64_t, std::string_view>, const Candidate*> by_content;
  for (const Candidate& candidate : candidates) {
    if (candidate.sha256) {
      by_path.emplace(candidate.path, &candidate);
      by_content.emplace(std::pair(candidate.bytes, std::string_view(*candidate.sha256)),
                         &candidate);
    }
  }
  KeptFiles kept;
  kept.sources.reserve(wanted.size());
  for (const FileEntry& file : wanted) {
    const auto same_path = by_path.find(file.path);
    const auto same_content = by_content.find({file.bytes, file.sha256});
    if (same_path != by_path.end() && *same_path->second->sha256 == file.sha256) {
      kept.sources.emplace_back(file.path);
    } else if (same_content != by_content.end()) {
      kept.sources.emplace_back(same_content->second->path);
    } else {
      kept.sources.emplace_back();
      continue;
    }
    kept.kept_bytes += file.bytes;
  }
  return kept;
}

}  // namespace brimhold
