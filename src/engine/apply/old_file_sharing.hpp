#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/apply/output_files.hpp"
#include "engine/format/package_format.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// How the unchanged (or moved) files of a patch get their bytes: shared with the old tree's
// file, never copied, where the volumes allow it. The way is found at the first such file and
// kept for the run, which has one old tree and one output folder: a copy-on-write clone where
// the file system offers one (its own file, which only its blocks share), else a hard link (the
// old file itself under a second name), else none, and each file is copied.
//
// A shared file is not read here: its bytes are the old file's, checked only for their size.
// Whoever uses the output folder checks it against the signature file (the launcher verifies
// every file before it promotes the tree). A hard link is the old tree's file itself, so nothing
// here ever writes into one: a file whose permissions would have to change is not linked, and a
// later run never continues or keeps one as its own (OutputFiles::open_existing).
class OldFileSharing {
 public:
  using Log = std::function<void(const std::string&)>;

  OldFileSharing(const platform::Folder& old, OutputFiles& outputs, Log log)
      : old_(old), outputs_(outputs), log_(std::move(log)) {}

  // Gives the output file of `entry` the bytes of `source` (its old file, open, of the size the
  // entry names) without copying them. False when this file has to be copied.
  Result<bool> share(const platform::File& source, const PackageEntry& entry);

  // On a resumed run: whether an earlier run left the output file of `entry` as a hard link to
  // its old file, which it still is. Nothing is read: what the link holds is the old file's, and
  // is checked where every shared file is.
  Result<bool> still_linked(const PackageEntry& entry);

 private:
  enum class Way : std::uint8_t { Untried, Works, Refused };

  Result<bool> clone(const platform::File& source, const PackageEntry& entry);
  Result<bool> link(const platform::File& source, const PackageEntry& entry);
  void found(Way& way, bool works, const char* works_text);

  const platform::Folder& old_;
  OutputFiles& outputs_;
  Log log_;
  Way clone_ = Way::Untried;
  Way link_ = Way::Untried;
};

}  // namespace brimhold::engine
