#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/error.hpp"

namespace brimhold::ui {

// Asks the user for a folder with the desktop's own dialog (zenity, else kdialog), starting in
// `start` when given. Blocks until the dialog closes; absent when the user cancelled or no
// dialog program could be started.
std::optional<std::filesystem::path> choose_folder_with_dialog(
    const std::string& title, const std::optional<std::filesystem::path>& start);

// Opens a folder in the file manager, or a web address in the browser, without waiting.
Status open_with_desktop(const std::string& target);

}  // namespace brimhold::ui
