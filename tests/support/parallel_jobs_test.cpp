// The ordered job runner the package writer makes frames with: results arrive in job order
// whatever order the workers finish in, the jobs in flight stay within the cost budget (a job
// larger than the whole budget still runs, alone), and a failure on either side stops the run.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "support/parallel_jobs.hpp"

namespace brimhold {
namespace {

struct Case {
  const char* name;
  std::vector<std::uint64_t> costs;
  std::uint64_t budget;
  unsigned workers;
};

TEST(OrderedJobs, ResultsArriveInOrderAndTheJobsInFlightStayWithinTheBudget) {
  const Case cases[] = {
      {"many cheap jobs", std::vector<std::uint64_t>(200, 1), 8, 4},
      {"mixed costs", {5, 1, 1, 1, 7, 2, 2, 9, 1, 1, 3, 3, 3, 1, 8, 1}, 10, 3},
      {"a job larger than the budget", {2, 50, 2, 2, 50, 1}, 10, 2},
      {"one worker", {3, 3, 3, 3}, 6, 1},
  };
  for (const Case& c : cases) {
    std::mutex mutex;
    std::uint64_t alive = 0;  // cost of the jobs started and not yet consumed
    std::uint64_t most_alive = 0;
    bool over_budget_with_company = false;
    std::vector<std::size_t> consumed;
    auto status = run_ordered<std::size_t>(
        c.costs.size(), c.workers, c.budget, [&](std::size_t job) { return c.costs[job]; },
        [&](unsigned, std::size_t job) -> Result<std::size_t> {
          {
            std::lock_guard lock(mutex);
            alive += c.costs[job];
            most_alive = std::max(most_alive, alive);
            over_budget_with_company |= alive > c.budget && alive != c.costs[job];
          }
          // Later jobs finish first now and then, so the runner must hold them back.
          std::this_thread::sleep_for(std::chrono::microseconds((c.costs.size() - job) % 5 * 50));
          return job * 10;
        },
        [&](std::size_t job, std::size_t&& result) -> Status {
          EXPECT_EQ(result, job * 10) << c.name;
          consumed.push_back(job);
          std::lock_guard lock(mutex);
          alive -= c.costs[job];
          return {};
        });
    ASSERT_TRUE(status) << c.name;
    ASSERT_EQ(consumed.size(), c.costs.size()) << c.name;
    for (std::size_t job = 0; job < consumed.size(); ++job) {
      EXPECT_EQ(consumed[job], job) << c.name;
    }
    EXPECT_FALSE(over_budget_with_company) << c.name << ": most in flight " << most_alive;
  }
}

TEST(OrderedJobs, AFailureOfEitherSideStopsTheRunAndIsReturned) {
  for (const bool producer_fails : {true, false}) {
    std::atomic<std::size_t> produced = 0;
    std::vector<std::size_t> consumed;
    auto status = run_ordered<int>(
        1000, 2, 4, [](std::size_t) { return 1; },
        [&](unsigned, std::size_t job) -> Result<int> {
          ++produced;
          if (producer_fails && job == 10) {
            return fail("frame 10 failed");
          }
          return 0;
        },
        [&](std::size_t job, int&&) -> Status {
          if (!producer_fails && job == 10) {
            return fail("writing 10 failed");
          }
          consumed.push_back(job);
          return {};
        });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), producer_fails ? "frame 10 failed" : "writing 10 failed");
    EXPECT_EQ(consumed.size(), 10U);
    EXPECT_LT(produced.load(), 20U);  // no job started beyond the budget past the failure
  }
}

}  // namespace
}  // namespace brimhold
