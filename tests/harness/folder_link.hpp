#pragma once

#include <filesystem>
#include <string>

namespace brimhold::testing {

// A link at `link` to the folder `target` (absolute) that the system shows as a link when looked
// at without following: a symbolic link on POSIX systems, a junction on Windows (junctions need
// no privilege), and under Wine, which makes neither symbolic links nor junctions, a symbolic
// link made on the Linux side. Throws when the system refuses. The link, if still there, is
// removed when the owner goes out of scope (before the temporary folder that holds it).
class FolderLink {
 public:
  FolderLink(const std::filesystem::path& target, const std::filesystem::path& link);
  ~FolderLink();
  FolderLink(const FolderLink&) = delete;
  FolderLink& operator=(const FolderLink&) = delete;

 private:
  std::filesystem::path link_;
  bool linux_side_ = false;
};

// Makes a symbolic link at `link` to the file `target` (which may be missing) where this system
// makes one that reads as a link without privileges, and says whether it did. Windows makes one
// only in developer mode; Wine makes none (a Linux-side link to a file reads as the file itself).
// Nothing is left at `link` when it did not.
bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link);

// Empty where the folder links made so far can be removed by name; otherwise the reason they
// stay (a system that cannot remove them), for a test to skip what needs their removal.
std::string why_folder_links_stay();

}  // namespace brimhold::testing
