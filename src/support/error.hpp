#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace brimhold {

// The message every paused operation ends with; it is never wrapped in context.
inline constexpr const char* PAUSE_MESSAGE = "Paused. Reopen the launcher to resume.";

// A failure carried as a value: a chain of messages, outermost first.
class Error {
 public:
  // A failure with a single message.
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // The pause error: its own kind, shown as the bare pause message.
  static Error paused() {
    Error error(PAUSE_MESSAGE);
    error.paused_ = true;
    return error;
  }

  // Puts `outer` in front of the chain. A pause stays as it is.
  Error context(std::string outer) && {
    if (!paused_) {
      chain_.insert(chain_.begin(), std::move(outer));
    }
    return std::move(*this);
  }
  Error context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

  // A cause a caller acts on beyond showing the message (0 for none); context keeps it.
  Error with_cause(int cause) && {
    cause_ = cause;
    return std::move(*this);
  }
  int cause() const { return cause_; }

  bool is_paused() const { return paused_; }
  const std::vector<std::string>& chain() const { return chain_; }
  // The outermost message.
  const std::string& message() const { return chain_.front(); }
  // The whole chain joined by ": ".
  std::string text() const;

 private:
  std::vector<std::string> chain_;
  bool paused_ = false;
  int cause_ = 0;
};

template <typename T>
using Result = std::expected<T, Error>;

// Success of an operation that yields nothing.
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}
inline std::unexpected<Error> paused() {
  return std::unexpected(Error::paused());
}

// Adds `outer` in front of a failed result's chain; a success passes through.
template <typename T>
Result<T> with_context(Result<T> result, std::string outer) {
  if (!result) {
    return std::unexpected(std::move(result.error()).context(std::move(outer)));
  }
  return result;
}

}  // namespace brimhold
