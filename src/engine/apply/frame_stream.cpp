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

// Workers decode and write the frames, each taking the next frame while fewer than one per
// thread are in hand; the calling thread takes each frame's bytes in frame order as they become
// final and gives its buffer back once the frame is written.
class FrameStream {
 public:
  FrameStream(FramePool& pool, const FrameJobs& jobs)
      : pool_(pool),
        jobs_(jobs),
        threads_(static_cast<unsigned>(std::clamp<std::size_t>(jobs.threads, 1, jobs.count))),
        slots_(jobs.count) {}

  Status run() {
    workers_.reserve(threads_);
    for (unsigned worker = 0; worker < threads_; ++worker) {
      workers_.emplace_back([this, worker] { work(worker); });
    }
    for (std::size_t job = 0; job < jobs_.count; ++job) {
      if (Status taken = take_frame(job); !taken) {
        return stop(taken);
      }
    }
    return stop({});
  }

 private:
  // Changes frame `job`'s slot under the lock and tells every waiter.
  template <typename Change>
  void update(std::size_t job, Change&& change) {
    {
      const std::lock_guard lock(mutex_);
      change(slots_[job]);
    }
    changed_.notify_all();
  }

  // The next frame for a worker to make, once fewer than one per thread are in hand; none once
  // the run stops or every frame is started.
  std::optional<std::size_t> claim() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return stopping_ || next_job_ >= jobs_.count || next_job_ < done_jobs_ + threads_;
    });
    if (stopping_ || next_job_ >= jobs_.count) {
      return std::nullopt;
    }
    return next_job_++;
  }

  void work(unsigned worker) {
    while (auto claimed = claim()) {
      make_frame(worker, *claimed);
    }
  }

  // Decodes frame `job` into a buffer of the pool, then writes it out in its turn.
  void make_frame(unsigned worker, std::size_t job) {
    FramePool::Buffer buffer = pool_.take();
    const auto output = std::span(buffer.get(), jobs_.output_bytes(job));
    update(job, [&](Slot& slot) { slot.buffer.emplace(std::move(buffer)); });
    Status made = jobs_.decode(worker, job, output, [&](std::size_t final) {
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
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return next_write_ == job; });
    }
    if (made) {
      made = jobs_.write(job, output);
    }
    update(job, [&](Slot& slot) {
      // Every frame passes its turn on, even a failed one, so that the ones after it get theirs.
      ++next_write_;
      slot.written = true;
      if (!made && slot.failure) {
        slot.failure = made;
      }
    });
  }

  // On the calling thread: hands frame `job`'s bytes on as they become final, then, once the
  // frame is written, finishes it and gives its buffer back.
  Status take_frame(std::size_t job) {
    Slot& slot = slots_[job];
    std::size_t taken = 0;
    while (true) {
      std::size_t final = 0;
      const std::uint8_t* bytes = nullptr;
      bool decoded = false;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slot.final > taken || slot.decoded; });
        if (!slot.failure) {
          return slot.failure;
        }
        final = slot.final;
        bytes = slot.buffer->get();
        decoded = slot.decoded;
      }
      if (final > taken) {
        jobs_.take(job, std::span(bytes + taken, final - taken));
        taken = final;
      }
      if (decoded && taken == final) {
        break;
      }
    }
    Status written;
    std::optional<FramePool::Buffer> buffer;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return slot.written; });
      written = slot.failure;
      buffer = std::move(slot.buffer);
    }
    if (!written) {
      return written;
    }
    Status finished = jobs_.finished(job);
    buffer.reset();  // back to the pool before the next frame may start
    {
      const std::lock_guard lock(mutex_);
      ++done_jobs_;
    }
    changed_.notify_all();
    return finished;
  }

  // Starts no new frame, joins the workers (the frames in hand are finished) and returns
  // `status`.
  Status stop(Status status) {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    workers_.clear();  // joins
    return status;
  }

  FramePool& pool_;
  const FrameJobs& jobs_;
  const unsigned threads_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  std::vector<Slot> slots_;
  std::size_t next_job_ = 0;
  std::size_t done_jobs_ = 0;   // finished here and their buffers given back
  std::size_t next_write_ = 0;  // the frame whose turn it is to be written
  bool stopping_ = false;
  // Last, so that they are joined before the state they share goes.
  std::vector<std::jthread> workers_;
};

}  // namespace

Status stream_frames(FramePool& pool, const FrameJobs& jobs) {
  if (jobs.count == 0) {
    return {};
  }
  return FrameStream(pool, jobs).run();
}

}  // namespace brimhold::engine
