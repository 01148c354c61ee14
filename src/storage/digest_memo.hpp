#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/file_status.hpp"

namespace brimhold {

// The digests of the files one operation has hashed, so that checking the same files again later
// in that operation (the staged tree before and after it moves into place) does not read them
// again. A digest is taken again only for the same file (its identity) whose size, modification
// time and change time are all what they were when it was hashed; every change to a file's
// content moves its change time, which no program can set back. A file is remembered only when
// its change time did not move while it was hashed and is older than the moment the hash began
// by more than a tick of the clock the file systems stamp changes with: no later change can then
// carry the same change time, however coarse the file system's timestamps and even where the
// clock read here is finer than the one they stamp with. Shared by the hashing threads.
class DigestMemo {
 public:
  // Longer than a tick of the system clocks file times are stamped from (a Windows timer tick is
  // 15.6 ms, a Linux one at most 10 ms).
  static constexpr std::uint64_t CLOCK_TICK_NS = 20'000'000;

  // The digest remembered for the file as `status` describes it now, if any.
  std::optional<std::string> find(const platform::FileStatus& status) const;
  // Remembers `digest` for a file hashed from `began_ns` on (file_clock_now_ns), whose status was
  // `before` at the start and `after` at the end of the hash.
  void remember(const platform::FileStatus& before, const platform::FileStatus& after,
                std::uint64_t began_ns, std::string digest);

  // The update engine gives a file it keeps a second name (a hard link): the file itself, its
  // content untouched, but its change time moves, and the memo would no longer know it. So,
  // just before the engine runs, each file it may link is confirmed: still as remembered, or
  // forgotten. Once the engine has ended (`ended_ns`, file_clock_now_ns read after it exited),
  // a confirmed file is known again under its new name when its identity, size and modification
  // time are unchanged and its change time moved only as far as the engine's run, together
  // with a grown count of names: all a link made. A change to the content moves the
  // modification time; a program that writes a confirmed file during the engine's run and sets
  // its modification time back on purpose is the one case this cannot tell from a link.
  // Returns whether the file is still as remembered.
  bool confirm_unchanged(const platform::FileStatus& status);
  void accept_links_made_before(std::uint64_t ended_ns);
  // The same once the engine has exited: takes the precise clock, then waits for the file clock
  // to pass it (at most a tick), so that the links made up to now are accepted and no later
  // change is.
  void accept_links_made_until_now();

 private:
  struct Entry {
    platform::FileStatus status;
    std::string digest;
    bool confirmed = false;
  };

  static bool linked_since(const Entry& entry, const platform::FileStatus& status,
                           std::uint64_t links_made_before_ns);

  struct IdentityHash {
    std::size_t operator()(const platform::FileIdentity& identity) const;
  };

  mutable std::mutex mutex_;
  std::unordered_map<platform::FileIdentity, Entry, IdentityHash> entries_;
  std::uint64_t links_made_before_ns_ = 0;  // none accepted while 0
};

}  // namespace brimhold
