/*
 * Remembers one package's digest between releases: read loads the memo, digest_of answers only
 * while path and stamp both match, and keep rewrites or removes the file.
 */
#include "publish/package_memo.hpp"

#include <system_error>

#include "publish/digest_memo_file.hpp"

namespace brimhold::publish {

PackageMemo PackageMemo::read(const std::filesystem::path& content_root) {
  PackageMemo memo;
  if (auto file = package_memo_path(content_root)) {
    memo.file_ = std::move(*file);
    memo.memo_ = read_digest_memo(memo.file_);
  }
  return memo;
}

std::optional<Digest> PackageMemo::digest_of(std::string_view server_path,
                                             const engine::FileStamp& stamp) const {
  auto found = memo_.find(server_path);
  if (found == memo_.end() || found->second.stamp != stamp) {
    return std::nullopt;
  }
  return found->second.sha256;
}

// Changes only the file on disk; digest_of on this object goes on answering from what read loaded.
Status PackageMemo::keep(std::string_view server_path, const std::filesystem::path& file,
                         const std::optional<engine::StampedDigest>& package) const {
  if (file_.empty()) {
    return {};
  }
  if (!package || regular_file_stamp_at(file) != package->stamp) {
    // A failed removal is ignored, since a leftover entry still has to match its path and stamp in
    // digest_of.
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
    return {};
  }
  return write_digest_memo(file_, {{std::string(server_path), *package}});
}

}  // namespace brimhold::publish
