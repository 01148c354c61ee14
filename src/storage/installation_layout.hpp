#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "support/error.hpp"

// Every name the launcher uses inside an installation root, relative to that root (a forward
// slash means a sub-folder), and the operation that recognises a managed installation.
namespace brimhold {

// The installation marker and its exact content: ASCII, one line feed at the end.
inline constexpr std::string_view INSTALL_MARKER_NAME = ".brimhold-install-v1";
inline constexpr std::string_view INSTALL_MARKER_TEXT =
    "Brimhold managed game installation, format 1\n";
// The marker while it is being written: it takes the marker's name only once whole. Left by a
// crash, it is the launcher's own and does not make a folder count as used.
inline constexpr std::string_view INSTALL_MARKER_WRITING_NAME = ".brimhold-install-v1.writing";
// The most a marker file may hold before it is read at all.
inline constexpr std::uint64_t MAX_INSTALL_MARKER_BYTES = 128;

// The operation lock's file; only the lock on it matters, never its content.
inline constexpr std::string_view LOCK_FILE_NAME = ".launcher.lock";
// The committed game tree and its receipt (the game executable's name in it is
// GAME_EXECUTABLE_FILE_NAME, storage/game_executable_name.hpp).
inline constexpr std::string_view CURRENT_DIRECTORY = "current";
inline constexpr std::string_view RECEIPT_FILE_NAME = ".launcher-receipt.json";
inline constexpr std::string_view CURRENT_RECEIPT = "current/.launcher-receipt.json";
// The former `current` while a promotion is under way.
inline constexpr std::string_view PREVIOUS_DIRECTORY = "previous";
// The work area of one staged update: the new tree, the engine's checkpoints and the empty
// old tree of a full build.
inline constexpr std::string_view STAGING_DIRECTORY = "staging";
inline constexpr std::string_view STAGING_NEW_DIRECTORY = "staging/new";
inline constexpr std::string_view STAGING_WORK_DIRECTORY = "staging/work";
inline constexpr std::string_view STAGING_EMPTY_DIRECTORY = "staging/empty";
// Downloaded artifacts and partial downloads.
inline constexpr std::string_view CACHE_DIRECTORY = "cache";
// The update journal, present only while an update is staged or being promoted.
inline constexpr std::string_view JOURNAL_FILE_NAME = "journal.json";
// The newest signed release envelope the launcher accepted.
inline constexpr std::string_view LATEST_RECORD_NAME = "latest.json";
// A summary of the committed installation for people and other tools.
inline constexpr std::string_view INSTALL_SUMMARY_NAME = "install.json";
// Output of the last update-engine run.
inline constexpr std::string_view ENGINE_LOG_NAME = "butler.log";

// Succeeds when `root` is a folder that carries the marker with exactly INSTALL_MARKER_TEXT, or
// is empty. With `create`, a missing root is created with its parents and an empty one receives
// the marker; without it nothing is written. A non-empty unmarked folder is never written to and
// an existing marker is never rewritten. The marker is written whole under
// INSTALL_MARKER_WRITING_NAME and then moved to its name, so a crash leaves no marker or a
// whole one; a folder that holds nothing but that leftover counts as empty, and the next run
// in create mode finishes the marker.
Status open_installation(const std::filesystem::path& root, bool create);

}  // namespace brimhold
