#pragma once

#include <filesystem>
#include <string>

namespace brimhold::testing {

// Makes `link` a link to the folder `target` (absolute) that the system shows as a link when
// looked at without following: a symbolic link on POSIX systems, a junction on Windows
// (junctions need no privilege), and under Wine, which makes neither symbolic links nor
// junctions, a symbolic link made on the Linux side. Throws when the system refuses.
void make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link);

// Empty where the folder links made so far can be removed by name; otherwise the reason they
// stay (a system that cannot remove them), for a test to skip what needs their removal.
std::string why_folder_links_stay();

}  // namespace brimhold::testing
