#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/error.hpp"

namespace brimhold {

// Runs `produce(worker, job)` for jobs 0 .. job_count-1 on `workers` threads and hands each
// result to `consume(job, result)` on the calling thread, strictly in job order. A job starts
// only while the costs (`cost(job)`, e.g. the bytes its result holds) of the jobs started and not
// yet consumed stay within `budget`, or when no other job is in flight: this bounds the memory
// the results hold, while many cheap jobs can run ahead of a slow one. The first failure (of
// either side) stops the run: no new job starts, the threads are joined and that failure is
// returned.
//
// `produce` is called concurrently from several threads with distinct `worker` numbers
// (0 .. workers-1), so each worker can own scratch state; `consume` runs on the calling thread
// only.
template <typename T, typename Cost, typename Produce, typename Consume>
Status run_ordered(std::size_t job_count, unsigned workers, std::uint64_t budget, Cost&& cost,
                   Produce&& produce, Consume&& consume) {
  if (job_count == 0) {
    return {};
  }
  workers = static_cast<unsigned>(std::clamp<std::size_t>(workers, 1, job_count));
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::size_t, Result<T>> finished;  // produced, not yet consumed
  std::size_t next_job = 0;
  std::uint64_t in_flight = 0;  // the cost of the jobs started and not yet consumed
  bool stopping = false;

  auto may_start = [&] {
    return stopping || next_job >= job_count || in_flight == 0 ||
           in_flight + cost(next_job) <= budget;
  };
  auto work = [&](unsigned worker) {
    while (true) {
      std::size_t job;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, may_start);
        if (stopping || next_job >= job_count) {
          return;
        }
        job = next_job++;
        in_flight += cost(job);
      }
      Result<T> result = produce(worker, job);
      {
        std::lock_guard lock(mutex);
        finished.emplace(job, std::move(result));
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
      changed.wait(lock, [&] { return finished.contains(job); });
      auto found = finished.find(job);
      result.emplace(std::move(found->second));
      finished.erase(found);
    }
    if (!*result) {
      stop();
      return fail(std::move(result->error()));
    }
    Status consumed = consume(job, std::move(**result));
    result.reset();  // gives its memory back before more jobs start
    {
      std::lock_guard lock(mutex);
      in_flight -= cost(job);
    }
    changed.notify_all();
    if (!consumed) {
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

}  // namespace brimhold
