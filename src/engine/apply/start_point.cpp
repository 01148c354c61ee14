/*
 * Compares the checkpoint found in the staging folder with the output folder and the package at
 * hand, and picks one of three outcomes. If both match, the run resumes from the record, cut down
 * to what the package index can bear out. If only the output folder matches, its contents are
 * cleared; otherwise it must already be empty. Both clean starts then write a new checkpoint,
 * while a resumed run leaves the stored one as it is.
 */
#include "engine/apply/start_point.hpp"

#include <fmt/format.h>

#include "engine/files/file_io.hpp"
#include "engine/files/safe_tree.hpp"
#include "engine/format/tree_rules.hpp"

namespace brimhold::engine {
namespace {

// The partly built entry is the one right after the finished ones, so `done_entries` is also its
// index. With frames of 4, 4 and 2 bytes, two partial frames fit only a byte count of 8.
bool partial_progress_fits(const PackageIndex& index, const Checkpoint& record) {
  if (record.done_entries >= index.entries.size()) {
    return false;
  }
  const PackageEntry& entry = index.entries[record.done_entries];
  // A partly built entry has at least one frame still to come.
  if (record.partial_frames >= entry.frame_count) {
    return false;
  }
  std::uint64_t produced = 0;
  for (const Frame& frame : index.frames_of(entry).first(record.partial_frames)) {
    produced += frame.output_bytes;
  }
  return produced == record.partial_bytes;
}

// The record's progress as far as it agrees with the package: a finished count beyond the
// package is dropped, and so is a partly built entry whose frames do not end where its byte
// count says (that entry is then made from its start).
Checkpoint trusted_progress(const PackageIndex& index, Checkpoint record,
                            const std::function<void(const std::string&)>& log) {
  // A count equal to the number of entries is valid: every entry was finished.
  if (record.done_entries > index.entries.size()) {
    log("The checkpoint does not fit the package: checking every file");
    record.done_entries = 0;
    // The partial frames belonged to the entry at the dropped count and would otherwise be taken
    // for entry 0's.
    record.partial_frames = 0;
  }
  if (record.partial_frames > 0 && !partial_progress_fits(index, record)) {
    log("The checkpoint's partly built file does not fit the package: making it again");
    record.partial_frames = 0;
  }
  if (record.partial_frames == 0) {
    record.partial_bytes = 0;
    record.partial_sha256 = {};
  }
  return record;
}

}  // namespace

Result<StartPoint> find_start_point(const ApplyFolders& folders, const OpenPackage& package,
                                    const Digest& signature_sha256,
                                    const std::function<void(const std::string&)>& log) {
  auto state = read_checkpoint(folders.staging);
  if (!state) {
    return fail(state.error());
  }
  auto output_identity = folders.output.identity();
  if (!output_identity) {
    return fail(output_identity.error());
  }
  const auto [output_device, output_inode] = identity_fields(*output_identity);
  // Null when the state read holds no Checkpoint, so each comparison below tests for that first.
  const auto* previous = std::get_if<Checkpoint>(&*state);
  // A remount (a FUSE volume mounted again, another loop device) changes the folder's device
  // and inode numbers but not its path.
  const bool same_output =
      previous != nullptr &&
      ((previous->output_device == output_device && previous->output_inode == output_inode) ||
       (previous->output_path_sha256 != Digest{} &&
        previous->output_path_sha256 == folders.output_path_sha256));
  // The signature digest counts as well: the same package with another signature file does not
  // resume.
  const bool same_package = previous != nullptr && previous->package_id == package.id &&
                            previous->signature_sha256 == signature_sha256;
  if (same_output && same_package) {
    StartPoint start{trusted_progress(package.index, *previous, log), true};
    log(fmt::format("Resuming: checkpoint after {} files", start.checkpoint.done_entries));
    return start;
  }
  if (same_output) {
    log("The checkpoint folder belongs to another package: starting clean");
    if (auto cleared = remove_directory_contents(folders.output, is_launcher_name); !cleared) {
      return fail(std::move(cleared.error()).context("Clear output folder"));
    }
  } else {
    auto empty = directory_is_empty(folders.output, is_launcher_name);
    if (!empty) {
      return fail(std::move(empty.error()).context("Inspect output folder"));
    }
    // No record ties these files to an earlier run here, so the folder is refused rather than
    // cleared.
    if (!*empty) {
      return fail(Error(UNKNOWN_OUTPUT_MESSAGE).with_cause(UNKNOWN_OUTPUT));
    }
    log(previous != nullptr && same_package
            ? "The checkpoint folder belongs to another output folder: starting clean"
            : "Starting clean");
  }
  StartPoint start;
  start.checkpoint.package_id = package.id;
  start.checkpoint.signature_sha256 = signature_sha256;
  start.checkpoint.output_device = output_device;
  start.checkpoint.output_inode = output_inode;
  start.checkpoint.output_path_sha256 = folders.output_path_sha256;
  // Written only once the folder is cleared or found empty. A run killed during the clearing
  // leaves the old record in place, so the next run clears again instead of resuming over another
  // package's files.
  if (auto written = write_checkpoint(folders.staging, start.checkpoint); !written) {
    return fail(std::move(written.error()));
  }
  return start;
}

}  // namespace brimhold::engine
