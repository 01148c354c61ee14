#pragma once

#include <filesystem>
#include <string>

namespace brimhold::testing {

// Makes `link` a link to the folder `target`, as the system makes them: a symbolic link on
// POSIX systems, a junction (a mount-point reparse point) on Windows. False, with the reason in
// `why`, where the system (or the emulator it runs in) cannot make one.
bool make_folder_link(const std::filesystem::path& link, const std::filesystem::path& target,
                      std::string& why);

}  // namespace brimhold::testing
