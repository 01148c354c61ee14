#include "platform/process_group.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "platform/win32/process_groups.hpp"

namespace brimhold::platform {
namespace {

struct Group {
  UniqueHandle job;
  UniqueHandle leader;
};

struct Groups {
  std::mutex mutex;
  std::map<int, Group> by_leader;
};

Groups& groups() {
  static Groups all;
  return all;
}

// An exit code that tells the ended processes were stopped from outside.
constexpr UINT ENDED_FROM_OUTSIDE = 1;

}  // namespace

void remember_group(int leader_id, UniqueHandle job, UniqueHandle leader) {
  Groups& all = groups();
  const std::lock_guard lock(all.mutex);
  all.by_leader[leader_id] = Group{std::move(job), std::move(leader)};
}

void forget_group(int leader_id) {
  Groups& all = groups();
  const std::lock_guard lock(all.mutex);
  all.by_leader.erase(leader_id);
}

void end_process_group(int leader_id) {
  Groups& all = groups();
  const std::lock_guard lock(all.mutex);
  const auto found = all.by_leader.find(leader_id);
  if (found == all.by_leader.end()) {
    return;
  }
  // The job holds the child and everything it started since; without one only the child goes.
  if (found->second.job) {
    ::TerminateJobObject(found->second.job.get(), ENDED_FROM_OUTSIDE);
  } else {
    ::TerminateProcess(found->second.leader.get(), ENDED_FROM_OUTSIDE);
  }
}

}  // namespace brimhold::platform
