#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/delta/frame_encoder.hpp"
#include "engine/format/package_format.hpp"
#include "engine/pack/earlier_package.hpp"
#include "engine/pack/package_plan.hpp"
#include "platform/folder.hpp"
#include "support/error.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {

// One frame to make: bytes [start, start + bytes) of a plan's file, or a frame group's frame,
// the whole files of `members` (plans in order, the first being `plan`) one after the other,
// `bytes` in all.
struct FrameJob {
  std::size_t plan = 0;
  std::uint32_t frame = 0;  // its number within the file
  std::uint64_t start = 0;
  std::uint64_t bytes = 0;
  std::vector<std::size_t> members;
};

// A made frame, handed from a worker to the thread writing the package.
struct MadeFrame {
  Frame frame;
  std::vector<std::uint8_t> data;  // the compressed bytes
  // The file's bytes it holds, when they are still to be checked against the file's digest in
  // the file's order (`checked` and `taken_over` unset); empty otherwise.
  std::vector<std::uint8_t> input;
  bool taken_over = false;
  // The bytes compressed were found to be the ones the tree lists, on the worker: read while
  // the file kept the stamp it was found settled with, or else a whole file (or a frame
  // group's files) against its digest.
  bool checked = false;
};

// Makes the frames of a package on worker threads: takes a frame over from the earlier package
// while its bytes are intact, or else compresses the file's bytes, on their own or against a
// window of the old file for a delta; a frame group's files are compressed together, against
// their old files together. Each plan's files are opened by the first frame that needs them and
// closed once its last frame is made, so that the files open at once are bounded by the number
// of workers, whatever the number of files.
class FrameMaker {
 public:
  FrameMaker(const PackageOptions& options, const std::vector<Plan>& plans,
             const platform::Folder& new_root, const platform::Folder* old_root,
             const EarlierPackage* earlier, unsigned workers);
  ~FrameMaker();
  FrameMaker(const FrameMaker&) = delete;
  FrameMaker& operator=(const FrameMaker&) = delete;

  // Runs on worker thread `worker` (0 .. workers-1); calls for distinct workers may overlap.
  Result<MadeFrame> make(unsigned worker, const FrameJob& job);

  // The digest of the plan's whole file as it reads now.
  Result<Digest> digest_of_input(std::size_t plan) const;

 private:
  struct FileSources;

  Result<bool> take_over(const Plan& plan, const FrameJob& job, MadeFrame& made);
  Status compress_group(unsigned worker, const FrameJob& job, MadeFrame& made);
  Status compress(unsigned worker, const Plan& plan, const FrameJob& job, MadeFrame& made);
  Status read_frame(unsigned worker, const Plan& plan, const FrameJob& job, FileSources& sources,
                    MadeFrame& made);
  Status open_sources(const Plan& plan, FileSources& sources) const;
  // Counts a frame of the plan made; the last one closes the plan's files and frees the old
  // file's index.
  void frame_done(std::size_t plan);

  const PackageOptions& options_;
  const std::vector<Plan>& plans_;
  const platform::Folder& new_root_;
  const platform::Folder* old_root_;
  const EarlierPackage* earlier_;
  std::vector<std::unique_ptr<FileSources>> sources_;  // one per plan
  std::vector<FrameEncoder> encoders_;                 // one per worker
  // Each worker's buffer of the bytes it compresses, when they need not outlive the frame.
  std::vector<std::vector<std::uint8_t>> inputs_;
};

}  // namespace brimhold::engine
