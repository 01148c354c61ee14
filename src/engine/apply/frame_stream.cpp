#include "engine/apply/frame_stream.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace brimhold::engine {
namespace {

// A frame in hand: its buffer, how far its bytes are final, and where its worker is with it.
struct Slot {
  std::optional<FramePool::Buffer> buffer;
  std::size_t final = 0;
  bool decoded = false;
  bool written = false;
  Status failure;  // of its decode or its write
};

}  // namespace

Status stream_frames(FramePool& pool, const FrameJobs& jobs) {
  if (jobs.count == 0) {
    return {};
  }
  const auto threads = static_cast<unsigned>(std::clamp<std::size_t>(jobs.threads, 1, jobs.count));
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Slot> slots(jobs.count);
  std::size_t next_job = 0;
  std::size_t done_jobs = 0;   // finished here and their buffers given back
  std::size_t next_write = 0;  // the frame whose turn it is to be written
  bool stopping = false;

  const auto update = [&](std::size_t job, auto&& change) {
    {
      const std::lock_guard lock(mutex);
      change(slots[job]);
    }
    changed.notify_all();
  };
  const auto work = [&](unsigned worker) {
    while (true) {
      std::size_t job = 0;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] {
          return stopping || next_job >= jobs.count || next_job < done_jobs + threads;
        });
        if (stopping || next_job >= jobs.count) {
          return;
        }
        job = next_job++;
      }
      FramePool::Buffer buffer = pool.take();
      const auto output = std::span(buffer.get(), jobs.output_bytes(job));
      update(job, [&](Slot& slot) { slot.buffer.emplace(std::move(buffer)); });
      Status made = jobs.decode(worker, job, output, [&](std::size_t final) {
        update(job, [&](Slot& slot) { slot.final = final; });
      });
      update(job, [&](Slot& slot) {
        slot.decoded = true;
        if (made) {
          slot.final = output.size();
        } else {
          slot.failure = made;
        }
      });
      {
        // Written in frame order.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return next_write == job; });
      }
      if (made) {
        made = jobs.write(job, output);
      }
      update(job, [&](Slot& slot) {
        // Every frame passes its turn on, even a failed one, so that the ones after it get theirs.
        ++next_write;
        slot.written = true;
        if (!made && slot.failure) {
          slot.failure = made;
        }
      });
    }
  };
  std::vector<std::jthread> workers;
  workers.reserve(threads);
  for (unsigned worker = 0; worker < threads; ++worker) {
    workers.emplace_back(work, worker);
  }
  const auto stop = [&](Status status) {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    workers.clear();  // joins
    return status;
  };

  for (std::size_t job = 0; job < jobs.count; ++job) {
    Slot& slot = slots[job];
    std::size_t taken = 0;
    while (true) {
      std::size_t final = 0;
      const std::uint8_t* bytes = nullptr;
      bool decoded = false;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return slot.final > taken || slot.decoded; });
        if (!slot.failure) {
          lock.unlock();
          return stop(slot.failure);
        }
        final = slot.final;
        bytes = slot.buffer->get();
        decoded = slot.decoded;
      }
      if (final > taken) {
        jobs.take(job, std::span(bytes + taken, final - taken));
        taken = final;
      }
      if (decoded && taken == final) {
        break;
      }
    }
    Status written;
    std::optional<FramePool::Buffer> buffer;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return slot.written; });
      written = slot.failure;
      buffer = std::move(slot.buffer);
    }
    if (!written) {
      return stop(written);
    }
    Status finished = jobs.finished(job);
    buffer.reset();  // back to the pool before the next frame may start
    {
      const std::lock_guard lock(mutex);
      ++done_jobs;
    }
    changed.notify_all();
    if (!finished) {
      return stop(finished);
    }
  }
  return stop({});
}

}  // namespace brimhold::engine
