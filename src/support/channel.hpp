/*
 * Passes values between threads through one queue that both ends hold by shared_ptr. make creates
 * the pair; senders append under the mutex and the receiver polls try_receive, which takes values
 * in sending order. When the receiver goes, it marks itself gone and empties the queue, and later
 * sends return false.
 */
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brimhold {

// An unbounded many-senders, one-receiver channel. Sending never blocks; a send after the
// receiver is gone reports failure. Receiving never blocks either.
template <typename T>
class Channel {
  struct Shared {
    std::mutex mutex;
    std::deque<T> queue;
    bool receiver_alive = true;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    // False when the receiving end has been dropped.
    bool send(T value) const {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) {
        return false;
      }
      shared_->queue.push_back(std::move(value));
      return true;
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      close();
      shared_ = std::move(other.shared_);
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    std::optional<T> try_receive() {
      std::lock_guard lock(shared_->mutex);
      if (shared_->queue.empty()) {
        // Empty means only that nothing is waiting; it does not tell whether a sender still
        // exists.
        return std::nullopt;
      }
      T value = std::move(shared_->queue.front());
      shared_->queue.pop_front();
      return value;
    }

   private:
    void close() {
      // Null once moved from, so a moved-from receiver leaves the channel open for its new owner.
      if (shared_) {
        std::lock_guard lock(shared_->mutex);
        // Set under the lock that send checks it under, so no value can be queued after the clear.
        shared_->receiver_alive = false;
        shared_->queue.clear();
      }
    }
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> make() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace brimhold
