#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "install/installation_state.hpp"
#include "release/release.hpp"

namespace brimhold::ui {

// Either a value or the text of the error that replaced it.
template <typename T>
using Outcome = std::variant<T, std::string>;

struct CheckFinished {
  Outcome<InstallationState> installation;
  Outcome<Release> release;
};
struct CheckFailed {
  std::string error;
};
struct OperationFinished {
  Outcome<InstallationState> result;
};
struct GameStarted {};
struct GameExited {
  std::optional<std::string> error;
};
struct FolderChosen {
  // Absent when the chooser was cancelled or could not be shown.
  std::optional<std::filesystem::path> folder;
  // Why no chooser could be shown.
  std::optional<std::string> error;
};

// A result a worker thread posts to the interface.
using WorkerMessage = std::variant<CheckFinished, CheckFailed, OperationFinished, GameStarted,
                                   GameExited, FolderChosen>;

}  // namespace brimhold::ui
