/*
 * Gives an unchanged file its bytes without copying them: share tries a clone, then a hard link,
 * and returns false when the caller has to copy. clone_ and link_ remember the first answer each
 * way gave, so a way refused at that point is skipped for later files. An error is not a refusal:
 * it ends share at once.
 */
#include "engine/apply/old_file_sharing.hpp"

#include "engine/apply/old_files.hpp"
#include "engine/files/safe_tree.hpp"
#include "platform/file_clone.hpp"
#include "platform/file_status.hpp"

namespace brimhold::engine {

Result<bool> OldFileSharing::share(const platform::File& source, const PackageEntry& entry) {
  if (clone_ != Way::Refused) {
    auto cloned = clone(source, entry);
    if (!cloned || *cloned) {
      return cloned;
    }
  }
  if (link_ != Way::Refused) {
    return link(source, entry);
  }
  return false;
}

Result<bool> OldFileSharing::still_linked(const PackageEntry& entry) {
  auto source = open_old_file(old_, entry);
  if (!source) {
    // The old tree has changed: the entry is made again, and fails there if it must.
    return false;
  }
  auto old_status = platform::file_status(*source);
  auto output = outputs_.open_linked(entry);
  if (!old_status || !output || !*output) {
    return false;
  }
  auto status = platform::file_status(**output);
  // Equal identities mean that both names lead to one file; a clone or a copy has an identity of
  // its own and gives false.
  return status && status->identity == old_status->identity;
}

Result<bool> OldFileSharing::clone(const platform::File& source, const PackageEntry& entry) {
  auto output = outputs_.create(entry);
  if (!output) {
    return fail(output.error());
  }
  auto cloned = platform::clone_file(source, *output);
  if (!cloned) {
    return fail(std::move(cloned.error()).context("Clone the old file"));
  }
  // What a refused clone leaves is an empty file, which the link or the copy replaces.
  found(clone_, *cloned, "Unchanged files are cloned from the old tree");
  if (!*cloned) {
    return false;
  }
  // A clone is a separate file, so its mode can be set without touching the old one; link has to
  // turn such a file down instead.
  if (auto moded = OutputFiles::set_mode(*output, entry); !moded) {
    return fail(moded.error());
  }
  return true;
}

Result<bool> OldFileSharing::link(const platform::File& source, const PackageEntry& entry) {
  auto status = platform::file_status(source);
  if (!status) {
    return fail(std::move(status.error()).context("Open old file"));
  }
  // The permissions belong to the file, shared by both names: they must already be right.
  if (!platform::has_permissions_of(*status, entry.executable)) {
    // found is not called here, so link_ keeps its state and files with the right permissions can
    // still be linked.
    return false;
  }
  auto folder = open_parent_beneath(old_, entry.source_path, false);
  if (!folder) {
    return fail(std::move(folder.error()).context("Open old file"));
  }
  // The link is made by name, not from the open source, so the status goes along for
  // OutputFiles::link to check which file the name led to.
  auto linked = outputs_.link(entry, *folder, leaf_name(entry.source_path), *status);
  if (!linked) {
    return fail(linked.error());
  }
  found(link_, *linked, "Unchanged files are linked to the old tree");
  if (!*linked && clone_ == Way::Refused) {
    log_("Unchanged files are copied: the volumes share no files");
  }
  return linked;
}

void OldFileSharing::found(Way& way, bool works, const char* works_text) {
  if (way != Way::Untried) {
    return;
  }
  way = works ? Way::Works : Way::Refused;
  if (works) {
    log_(works_text);
  }
}

}  // namespace brimhold::engine
