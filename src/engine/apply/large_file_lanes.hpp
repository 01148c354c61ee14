#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/apply/entry_builder.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// Large files built beside the rest of a package, each on a thread of its own with a builder of
// its own (its decoders and frame buffers), so that the frames of several large files, and the
// small files around them, are decoded, hashed and written at once. The lanes are few and fixed,
// which bounds the memory and the open files they hold.
class LargeFileLanes {
 public:
  using Build = std::move_only_function<Status(EntryBuilder&)>;

  LargeFileLanes(unsigned lanes,
                 const std::function<std::unique_ptr<EntryBuilder>()>& make_builder);
  LargeFileLanes(const LargeFileLanes&) = delete;
  LargeFileLanes& operator=(const LargeFileLanes&) = delete;
  // Stops the builds and waits for them.
  ~LargeFileLanes();

  // Runs `build` on a free lane, waiting while every lane is busy. Once a build has failed,
  // starts nothing and returns that failure.
  Status start(Build build);
  // Whether start would begin at once: a lane is free and no build has failed.
  bool has_free_lane();
  // The first failure of a build so far, if any.
  Status failure();
  // Waits for every build and returns the first failure.
  Status finish();
  // Asks the builds to end at their next frame (stopping() tells them) and waits for them.
  void stop();
  bool stopping() const { return stopping_.load(); }

 private:
  struct Lane {
    std::unique_ptr<EntryBuilder> builder;
    bool busy = false;
    std::jthread thread;
  };

  void run(Lane& lane, Build build);

  std::mutex mutex_;
  std::condition_variable changed_;
  Status failure_;  // the first failed build's; guarded by mutex_
  std::atomic<bool> stopping_{false};
  // Last, so that the threads are joined before the state they share goes.
  std::vector<Lane> lanes_;
};

// How many large files are built at once on this machine.
unsigned large_file_lanes();

}  // namespace brimhold::engine
