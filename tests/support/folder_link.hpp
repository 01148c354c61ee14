#pragma once

#include <filesystem>

namespace brimhold::testing {

// Makes `link` a link to the folder `target` (absolute) that the system shows as a link when
// looked at without following: a symbolic link on POSIX systems, a junction on Windows (Wine
// makes no symbolic links, and junctions need no privilege). Throws when the system refuses.
void make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace brimhold::testing
