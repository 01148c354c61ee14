#include "storage/parallel_verify.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "storage/managed_files.hpp"
#include "storage/verify_game_file.hpp"
#include "storage/verify_progress.hpp"

namespace brimhold {
namespace {

enum class Outcome : std::uint8_t { Pending, Passed, Failed };

constexpr std::size_t NO_FAILURE = std::numeric_limits<std::size_t>::max();

// Workers take files largest first, so one huge file is hashed alongside the others instead of
// after them; the calling thread reports the outcomes in the list's order.
class ParallelCheck {
 public:
  ParallelCheck(const std::filesystem::path& game_folder, std::span<const FileEntry> files,
                const ProgressSink* sink, const StopCheck& pause_requested, DigestMemo* memo)
      : game_folder_(game_folder),
        files_(files),
        sink_(sink),
        pause_requested_(pause_requested),
        memo_(memo),
        outcomes_(files.size(), Outcome::Pending),
        schedule_(largest_first(files)) {}

  Status run(std::size_t workers) {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < workers; ++i) {
      try {
        threads.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads than asked: the ones started do all the work
      }
    }
    if (threads.empty()) {
      // Not a single thread to spare: this one hashes everything before reporting.
      work();
    }
    Status result = report_in_order();
    // Stops the workers within one chunk; the threads are joined when they go out of scope.
    finished_.store(true);
    return result;
  }

 private:
  static std::vector<std::size_t> largest_first(std::span<const FileEntry> files) {
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, std::greater{}, [&](std::size_t i) { return files[i].bytes; });
    return order;
  }

  bool paused_now() const { return pause_requested_(); }

  // A file's hash ends early when the run is over, the player pauses, or an earlier file of
  // the list has already failed (this file's outcome can no longer matter).
  bool should_stop(std::size_t index) const {
    return finished_.load() || paused_now() || index > first_failure_.load();
  }

  std::optional<std::size_t> claim() {
    std::lock_guard lock(mutex_);
    while (next_ < schedule_.size() && !finished_.load() && !paused_now()) {
      const std::size_t index = schedule_[next_++];
      if (index < first_failure_.load()) {
        return index;
      }
    }
    return std::nullopt;
  }

  void record(std::size_t index, Status status) {
    {
      std::lock_guard lock(mutex_);
      if (status) {
        outcomes_[index] = Outcome::Passed;
      } else {
        outcomes_[index] = Outcome::Failed;
        errors_.emplace(index, std::move(status.error()));
        if (index < first_failure_.load()) {
          first_failure_.store(index);
        }
      }
    }
    reported_.notify_all();
  }

  void work() {
    std::vector<std::uint8_t> buffer(HASH_BUFFER_BYTES);
    while (auto index = claim()) {
      const std::size_t i = *index;
      const StopCheck stop = [this, i] { return should_stop(i); };
      record(i, verify_game_file(game_folder_, files_[i], buffer, stop, memo_));
    }
    // A worker leaving because of a pause wakes the reporter, which is waiting for a file
    // nobody will check now.
    { std::lock_guard lock(mutex_); }
    reported_.notify_all();
  }

  Status report_in_order() {
    VerifyProgress progress(files_, sink_);
    for (std::size_t i = 0; i < files_.size(); ++i) {
      std::unique_lock lock(mutex_);
      if (paused_now()) {
        return paused();
      }
      reported_.wait(lock, [&] { return outcomes_[i] != Outcome::Pending || paused_now(); });
      if (outcomes_[i] == Outcome::Pending) {
        return paused();
      }
      if (outcomes_[i] == Outcome::Failed) {
        return std::unexpected(std::move(errors_.at(i)));
      }
      lock.unlock();
      progress.file_verified(files_[i]);
    }
    return {};
  }

  const std::filesystem::path& game_folder_;
  std::span<const FileEntry> files_;
  const ProgressSink* sink_;
  const StopCheck& pause_requested_;
  DigestMemo* memo_;

  std::mutex mutex_;
  std::condition_variable reported_;
  // Guarded by mutex_.
  std::vector<Outcome> outcomes_;
  std::map<std::size_t, Error> errors_;
  const std::vector<std::size_t> schedule_;
  std::size_t next_ = 0;
  // Written under mutex_, read by the hashing workers without it.
  std::atomic<std::size_t> first_failure_{NO_FAILURE};
  std::atomic<bool> finished_{false};
};

}  // namespace

Status verify_files_in_parallel(const std::filesystem::path& game_folder,
                                std::span<const FileEntry> files, const ProgressSink* sink,
                                std::size_t workers, DigestMemo* memo) {
  return verify_files_in_parallel(
      game_folder, files, sink, workers, [sink] { return sink != nullptr && sink->paused(); },
      memo);
}

Status verify_files_in_parallel(const std::filesystem::path& game_folder,
                                std::span<const FileEntry> files, const ProgressSink* sink,
                                std::size_t workers, const StopCheck& pause_requested,
                                DigestMemo* memo) {
  ParallelCheck check(game_folder, files, sink, pause_requested, memo);
  return check.run(workers);
}

}  // namespace brimhold
