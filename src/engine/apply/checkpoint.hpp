#pragma once

#include <cstdint>
#include <variant>

#include "platform/folder.hpp"
#include "support/error.hpp"
#include "support/hex.hpp"

namespace brimhold::engine {

// How far an apply got, kept in the checkpoint folder so a later run of the same package
// continues where this one stopped.
struct Checkpoint {
  Digest package_id{};               // the package's identity (SHA-256 of its header)
  Digest signature_sha256{};         // SHA-256 of the signature file it was applied with
  std::uint64_t output_device = 0;   // identity of the output folder it wrote to (see
  std::uint64_t output_inode = 0;    // identity_fields)...
  Digest output_path_sha256{};       // ...and its path, which a remount keeps (zero: unknown)
  std::uint32_t done_entries = 0;    // entries [0, done_entries) are complete in the output
  std::uint32_t partial_frames = 0;  // frames of entry `done_entries` already written...
  std::uint64_t partial_bytes = 0;   // ...which are the first `partial_bytes` of its file...
  Digest partial_sha256{};           // ...whose SHA-256 is this

  bool operator==(const Checkpoint&) const = default;
};

// No record in the folder.
struct NoCheckpoint {};
// A record that cannot be trusted (wrong size, layout or digest).
struct DamagedCheckpoint {};
using CheckpointState = std::variant<NoCheckpoint, DamagedCheckpoint, Checkpoint>;

// The file names the engine uses inside the checkpoint folder.
inline constexpr const char* CHECKPOINT_NAME = "checkpoint";
inline constexpr const char* CHECKPOINT_WRITING_NAME = "checkpoint.writing";

Result<CheckpointState> read_checkpoint(const platform::Folder& folder);

// Replaces the record atomically: written to a sibling, flushed, renamed over the record, and
// the folder flushed, so a crash at any moment leaves the old record or the new one.
Status write_checkpoint(const platform::Folder& folder, const Checkpoint& checkpoint);

// Removes the record and any half-written sibling.
Status remove_checkpoint(const platform::Folder& folder);

}  // namespace brimhold::engine
