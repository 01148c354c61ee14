#pragma once

#include <functional>
#include <string>

#include "engine/apply/apply_folders.hpp"
#include "engine/apply/checkpoint.hpp"
#include "engine/format/package_reader.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// Where an apply begins.
struct StartPoint {
  Checkpoint checkpoint;  // recorded in the checkpoint folder
  bool resumed = false;   // the checkpoint folder belonged to this package and output folder
};

// The refusal of an output folder holding files that no checkpoint accounts for, with its cause.
inline constexpr const char* UNKNOWN_OUTPUT_MESSAGE =
    "The output folder is not empty and no checkpoint of this engine says what is in it";
inline constexpr int UNKNOWN_OUTPUT = 2;
// The engine's exit code for that refusal: the launcher, whose own work folder the output is,
// then starts it afresh.
inline constexpr int UNKNOWN_OUTPUT_EXIT_CODE = 4;

// Decides between resuming and starting clean, and leaves a checkpoint of this package. The
// record found is a hint: it is followed only into the output folder it names (by its device and
// inode, or by its path, which survives a remount), and only as far
// as it agrees with the package; every file it calls finished is checked again on disk.
// Starting clean clears what an earlier run of another package left in the same output folder;
// any other output folder must be empty.
Result<StartPoint> find_start_point(const ApplyFolders& folders, const OpenPackage& package,
                                    const Digest& signature_sha256,
                                    const std::function<void(const std::string&)>& log);

}  // namespace brimhold::engine
