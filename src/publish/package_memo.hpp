#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/pack/game_tree.hpp"
#include "support/error.hpp"
#include "support/hex.hpp"

// The full package a release put into a content tree, remembered on the publisher's machine: its
// SHA-256 with its file's device, inode, size, modification and change times, in the same kind of
// memo file as the game folders' digests (outside the content tree, checked against its own
// digest). Every write to the file, and every new name given to it, sets its change time to the
// current time and no program can set it back, so a package whose five values are all unchanged
// still holds the bytes it was remembered with: a renewal then knows them without reading them.

namespace brimhold::publish {

class PackageMemo {
 public:
  // The memo of the content tree at `content_root`; empty when there is none, or when it cannot
  // be read or fails its own digest.
  static PackageMemo read(const std::filesystem::path& content_root);

  // The digest remembered for the package served at `server_path`, when its file now has
  // `stamp`.
  std::optional<Digest> digest_of(std::string_view server_path,
                                  const engine::FileStamp& stamp) const;

  // Remembers the package served at `server_path` (the one the feed now names, and only it) when
  // its `file` still has the stamp `package` holds; forgets everything otherwise (no `package`:
  // its digest was not read from a file left alone meanwhile). A failure only costs the next
  // release one read of the package.
  Status keep(std::string_view server_path, const std::filesystem::path& file,
              const std::optional<engine::StampedDigest>& package) const;

 private:
  std::filesystem::path file_;  // empty: there is nowhere to keep it
  engine::DigestMemo memo_;
};

}  // namespace brimhold::publish
