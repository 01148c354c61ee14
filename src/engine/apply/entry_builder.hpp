#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/apply/frame_pool.hpp"
#include "engine/apply/old_file_sharing.hpp"
#include "engine/apply/output_files.hpp"
#include "engine/apply/unchanged_blocks.hpp"
#include "engine/delta/frame_decoder.hpp"
#include "engine/format/package_reader.hpp"
#include "platform/folder.hpp"
#include "support/error.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {

// A frame of a file written out: the file's first `end` bytes are written and hash to `hash`.
struct FrameWritten {
  std::uint32_t frame = 0;  // its number within the file
  std::uint64_t end = 0;
  Sha256 hash;
};

// Where an earlier run left a file it was building frame by frame.
struct PartialFile {
  std::uint32_t frames = 0;
  std::uint64_t bytes = 0;
  Digest sha256{};
};

// Makes one output file from the package: an old file's bytes (shared with it where the volumes
// allow, else copied), or its frames decoded (from the package alone or against the old file)
// and written out, each checked against the signature file's digest.
class EntryBuilder {
 public:
  // Told after a frame (not the last) of a file made of several, once it is written and
  // hashed: in order, on a thread of its own while the next frames are made, never twice at
  // once. A frame that ends while the call for an earlier one is still running is not told.
  using FrameRecorder = std::function<Status(std::uint32_t entry, FrameWritten& written)>;
  using Log = std::function<void(const std::string&)>;

  EntryBuilder(const OpenPackage& package, const platform::Folder& old, OutputFiles& outputs,
               Log log);

  Status copy(const PackageEntry& entry);
  // On a resumed run: whether a Copy entry's output is still the hard link to its old file that
  // an earlier run made (OldFileSharing::still_linked).
  Result<bool> still_linked(const PackageEntry& entry) { return sharing_.still_linked(entry); }
  Status frames(std::uint32_t i, const FrameRecorder& record);
  // The same into an output file created for it already.
  Status frames(std::uint32_t i, platform::File output, const FrameRecorder& record);
  // Continues entry `i` from where an earlier run left it. False when what it left cannot be
  // trusted and the file has to be made from the start.
  Result<bool> resume(std::uint32_t i, const PartialFile& partial, const FrameRecorder& record);

 private:
  Status build_frames(std::uint32_t i, std::uint32_t first_frame, platform::File* continued,
                      Sha256 hasher, const FrameRecorder& record);

  const OpenPackage& package_;
  const platform::Folder& old_;
  OutputFiles& outputs_;
  Log log_;
  OldFileSharing sharing_;
  // A changed file's blocks that its old version holds alike, cloned where the volume allows.
  UnchangedBlocks unchanged_;
  // A decoder for each thread that makes frames, and the buffers the frames go into.
  std::vector<FrameDecoder> decoders_;
  std::uint64_t largest_frame_ = 0;
  FramePool frames_;
};

}  // namespace brimhold::engine
