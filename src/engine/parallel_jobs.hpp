#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/error.hpp"

namespace brimhold::engine {

// How many worker threads to use when asked for `wanted` (0: one per core).
inline unsigned worker_count(unsigned wanted) {
  if (wanted != 0) {
    return wanted;
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

// Runs `produce(worker, job)` for jobs 0 .. job_count-1 on `workers` threads and hands each
// result to `consume(job, result)` on the calling thread, strictly in job order. At most
// `in_flight` results exist at once (produced but not yet consumed, or being produced), which
// bounds the memory the results hold. The first failure (of either side) stops the run: no new
// job starts, the threads are joined and that failure is returned.
//
// `produce` is called concurrently from several threads with distinct `worker` numbers
// (0 .. workers-1), so each worker can own scratch state; `consume` runs on the calling thread
// only.
template <typename T, typename Produce, typename Consume>
Status run_ordered(std::size_t job_count, unsigned workers, std::size_t in_flight,
                   Produce&& produce, Consume&& consume) {
  if (job_count == 0) {
    return {};
  }
  in_flight = std::max<std::size_t>(in_flight, 1);
  workers = static_cast<unsigned>(std::clamp<std::size_t>(workers, 1, in_flight));
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<Result<T>>> slots(in_flight);
  std::size_t next_job = 0;
  std::size_t next_consumed = 0;
  bool stopping = false;

  auto work = [&](unsigned worker) {
    while (true) {
      std::size_t job;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] {
          return stopping || next_job >= job_count || next_job < next_consumed + in_flight;
        });
        if (stopping || next_job >= job_count) {
          return;
        }
        job = next_job++;
      }
      Result<T> result = produce(worker, job);
      {
        std::lock_guard lock(mutex);
        slots[job % in_flight].emplace(std::move(result));
      }
      changed.notify_all();
    }
  };
  std::vector<std::jthread> threads;
  threads.reserve(workers);
  for (unsigned worker = 0; worker < workers; ++worker) {
    threads.emplace_back(work, worker);
  }
  auto stop = [&] {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    threads.clear();  // joins
  };
  for (std::size_t job = 0; job < job_count; ++job) {
    std::optional<Result<T>> result;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return slots[job % in_flight].has_value(); });
      result = std::move(slots[job % in_flight]);
      slots[job % in_flight].reset();
      next_consumed = job + 1;
    }
    changed.notify_all();
    if (!*result) {
      stop();
      return fail(std::move(result->error()));
    }
    if (Status consumed = consume(job, std::move(**result)); !consumed) {
      stop();
      return consumed;
    }
  }
  stop();
  return {};
}

// Runs `run(job)` for jobs 0 .. job_count-1 on `workers` threads, in any order. The first failure
// stops the run (jobs already started finish) and is returned.
template <typename Run>
Status run_parallel(std::size_t job_count, unsigned workers, Run&& run) {
  std::atomic<std::size_t> next_job = 0;
  std::atomic<bool> failed = false;
  std::mutex mutex;
  Status first_failure;
  auto work = [&] {
    while (!failed.load()) {
      const std::size_t job = next_job.fetch_add(1);
      if (job >= job_count) {
        return;
      }
      if (Status done = run(job); !done) {
        std::lock_guard lock(mutex);
        if (!failed.exchange(true)) {
          first_failure = std::move(done);
        }
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    for (unsigned worker = 1; worker < std::clamp<std::size_t>(workers, 1, job_count); ++worker) {
      threads.emplace_back(work);
    }
    work();
  }
  return first_failure;
}

}  // namespace brimhold::engine
