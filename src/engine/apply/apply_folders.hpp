#pragma once

#include "support/hex.hpp"

#include "engine/apply/package_applier.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// The three folders of one apply, held open for its whole run.
struct ApplyFolders {
  platform::Folder staging;
  platform::File staging_lock;  // held locked: no second engine works in the same folder
  platform::Folder output;
  platform::Folder old;
  // SHA-256 of the output folder's full path: what names it across a remount, when its device
  // and inode numbers change.
  Digest output_path_sha256{};
};

// Opens (creating the checkpoint and output folders when missing) and locks the folders of an
// apply, refusing an output folder that is, holds or lies inside the old or checkpoint folder.
Result<ApplyFolders> open_apply_folders(const ApplyPaths& paths);

}  // namespace brimhold::engine
