/*
 * Verifies a list of files on several threads and returns the positions of those that failed.
 * Workers take jobs from a size-sorted order, add failures to one shared list under a mutex, and
 * the list is sorted once they are done.
 */
#include "storage/damaged_files.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <numeric>

#include "storage/managed_files.hpp"
#include "storage/verify.hpp"
#include "storage/verify_game_file.hpp"
#include "support/parallel_jobs.hpp"

namespace brimhold {

Result<std::vector<std::size_t>> find_damaged_files(const std::filesystem::path& game_folder,
                                                    std::span<const FileEntry> files,
                                                    const StopCheck& stop, DigestMemo* memo) {
  // Largest first, so one huge file is hashed alongside the others instead of after them.
  std::vector<std::size_t> order(files.size());
  // Positions are sorted, not the entries: sizes 5, 90 and 40 give the order 1, 2, 0.
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, std::greater{}, [&](std::size_t i) { return files[i].bytes; });
  std::mutex mutex;
  std::vector<std::size_t> damaged;
  // Three files get at most three workers; an empty list gives zero, raised to one below.
  const auto workers = static_cast<unsigned>(std::min(default_verify_workers(), files.size()));
  Status checked = run_parallel(order.size(), std::max(workers, 1U), [&](std::size_t job) {
    thread_local std::vector<std::uint8_t> buffer(HASH_BUFFER_BYTES);
    const std::size_t i = order[job];
    Status verified = verify_game_file(game_folder, files[i], buffer, stop, memo);
    // A pause says nothing about the file, so it ends the run instead of marking damage.
    if (!verified && verified.error().is_paused()) {
      return verified;
    }
    if (!verified) {
      const std::scoped_lock lock(mutex);
      damaged.push_back(i);
    }
    return Status();
  });
  if (!checked) {
    return fail(std::move(checked.error()));
  }
  std::ranges::sort(damaged);
  return damaged;
}

}  // namespace brimhold
