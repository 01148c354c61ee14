// Installs, patch updates and repairs by brimhold-cli on a disk that starts failing at each stage
// of the pipeline: from a chosen operation on, every change of one kind (after N changes, or the
// Nth fsync, write, rename or create) fails with ENOSPC, EIO or EROFS while the disk goes on
// working otherwise. While the fault lasts `current` must hold one complete release and the
// message must say what failed, not only the system's words; once the fault is lifted the same
// operation must finish, with nothing left that blocks it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "harness/power_cut_fs/power_cut_mount.hpp"
#include "harness/program_runner.hpp"
#include "test_disk_fixture.hpp"

namespace brimhold {
namespace {

using testing::DiskFault;
using testing::expect_nothing_trusted_wrongly;
using testing::listing;
using testing::PowerCutMount;
using testing::ProgramRun;
using testing::Scenario;
using testing::stages_of;
using testing::TestDiskFixture;
namespace fs = std::filesystem;

// The sanitizer build places fewer faults.
constexpr bool FEW_FAULTS = BRIMHOLD_POWER_CUTS_SPREAD < 20;

struct FaultKind {
  const char* on;
  // The changing operations of the test file system's log it counts.
  std::vector<std::string> operations;
};

const std::vector<FaultKind>& fault_kinds() {
  static const std::vector<FaultKind> all = {
      {"any", {}},
      {"write", {"write"}},
      {"fsync", {"fsync", "fsyncdir"}},
      {"rename", {"rename"}},
      {"create", {"create", "mkdir"}},
  };
  static const std::vector<FaultKind> few = {all[0], all[1]};
  return FEW_FAULTS ? few : all;
}

struct ErrorKind {
  const char* name;
  int number;
};
constexpr ErrorKind ERRORS[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EROFS", EROFS}};

struct Tally {
  int placed = 0;
  int failed = 0;     // the operation met the fault and failed
  int absorbed = 0;   // it met the fault and still succeeded
  int recovered = 0;  // the same operation succeeded once the fault was lifted
  int messages = 0;   // failure messages checked for their step
  std::map<std::string, int> by_stage;
  std::vector<std::string> bare;  // messages with nothing in front of the system's words
};

// A failure message says what failed: the system's words never stand alone, or first.
bool names_the_step(std::string message, int error) {
  // The words the front end puts before a failed release check name no step.
  constexpr std::string_view CHECK_FAILED = "Could not check for updates. ";
  if (message.starts_with(CHECK_FAILED)) {
    message.erase(0, CHECK_FAILED.size());
  }
  const std::string system = std::strerror(error);
  return !message.empty() && !message.starts_with(system);
}

// The faults to place: for each stage of a complete run and each kind, the first operation of
// that kind in the stage.
std::vector<std::pair<std::string, DiskFault>> placements(
    const std::vector<std::string>& operations) {
  const std::vector<std::string> stages = stages_of(operations);
  std::vector<std::pair<std::string, DiskFault>> found;
  std::size_t kinds = 0;
  for (const FaultKind& kind : fault_kinds()) {
    // Each stage meets every error over the kinds.
    std::size_t errors = kinds++;
    std::map<std::string, bool> placed;
    std::uint64_t matching = 0;
    for (std::size_t i = 0; i < operations.size(); ++i) {
      const std::string op = operations[i].substr(0, operations[i].find(' '));
      const bool matches = kind.operations.empty() ||
                           std::ranges::find(kind.operations, op) != kind.operations.end();
      if (!matches) {
        continue;
      }
      ++matching;
      if (placed[stages[i]]) {
        continue;
      }
      placed[stages[i]] = true;
      const ErrorKind& error = ERRORS[errors++ % std::size(ERRORS)];
      found.push_back({stages[i], DiskFault{kind.on, matching, error.name}});
    }
  }
  return found;
}

int error_number(const std::string& name) {
  for (const ErrorKind& error : ERRORS) {
    if (name == error.name) {
      return error.number;
    }
  }
  return 0;
}

void fault_runs(TestDiskFixture& fixture, const Scenario& scenario, Tally& total) {
  fixture.restore(scenario.start);
  std::vector<std::string> operations;
  {
    PowerCutMount mount(fixture.store, fixture.mount_point, std::nullopt, true);
    const ProgramRun complete = fixture.run(scenario.operation);
    ASSERT_EQ(complete.exit_code, 0) << complete.out << complete.err;
    operations = mount.unmount().operations;
  }

  Tally tally;
  for (const auto& [stage, fault] : placements(operations)) {
    SCOPED_TRACE(std::string(scenario.name) + ", " + stage + ": " + fault.error + " from " +
                 fault.on + " #" + std::to_string(fault.nth));
    fixture.restore(scenario.start);
    PowerCutMount mount(fixture.store, fixture.mount_point, fault);
    const ProgramRun faulty = fixture.run(scenario.operation);
    // An engine the fault stopped has ended with its launcher; nothing is left running.
    testing::kill_processes_naming(fixture.root());
    const std::string met = mount.fault_operation();
    if (met.empty()) {
      continue;  // this run took another path and never met the fault
    }
    SCOPED_TRACE("the fault met: " + met);
    ++tally.placed;
    ++tally.by_stage[stage];
    const std::string holds = fixture.installed(fixture.root());
    EXPECT_TRUE(holds == scenario.old_name || holds == "1.1.0") << holds;
    expect_nothing_trusted_wrongly(fixture.root(), "while the disk fails");
    if (faulty.exit_code == 0) {
      ++tally.absorbed;
    } else {
      ++tally.failed;
      ++tally.messages;
      const std::string message = faulty.last_error_line();
      std::printf("[ message    ] %s, %s on %s: %s\n", stage.c_str(), fault.error.c_str(),
                  met.c_str(), message.c_str());
      if (!names_the_step(message, error_number(fault.error))) {
        tally.bare.push_back(stage + ": " + message);
      }
      EXPECT_TRUE(names_the_step(message, error_number(fault.error))) << message;
    }

    mount.lift_fault();
    const ProgramRun again = fixture.run(scenario.operation);
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err << listing(fixture.root());
    EXPECT_EQ(fixture.installed(fixture.root()), "1.1.0");
    EXPECT_FALSE(fs::exists(fixture.root() / "journal.json"));
    EXPECT_FALSE(fs::exists(fixture.root() / "staging"));
    expect_nothing_trusted_wrongly(fixture.root(), "after the fault was lifted");
    EXPECT_EQ(TestDiskFixture::outside(fixture.mount_point), fixture.outside_before);
    if (again.exit_code == 0 && fixture.installed(fixture.root()) == "1.1.0") {
      ++tally.recovered;
    }
  }

  std::string stages;
  for (const auto& [stage, count] : tally.by_stage) {
    stages += " " + stage + ": " + std::to_string(count) + ";";
  }
  std::printf(
      "[ disk fault ] %s: %d faults placed; failed %d, absorbed %d; recovered once lifted: %d; "
      "messages checked: %d, bare: %zu; stages:%s\n",
      scenario.name, tally.placed, tally.failed, tally.absorbed, tally.recovered, tally.messages,
      tally.bare.size(), stages.c_str());
  for (const std::string& bare : tally.bare) {
    std::printf("[ bare       ] %s\n", bare.c_str());
  }
  total.placed += tally.placed;
  total.recovered += tally.recovered;
  total.messages += tally.messages;
}

TEST(DiskFaultTest, FailingDisksAtEveryStageLeaveAFolderTheNextRunFinishes) {
  if (!testing::fuse_device_present()) {
    GTEST_SKIP() << "no /dev/fuse on this machine";
  }
  TestDiskFixture fixture;
  fixture.publish_and_install_first();
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  Tally total;
  for (const Scenario& scenario : fixture.scenarios()) {
    fault_runs(fixture, scenario, total);
  }
  std::printf("[ disk fault ] all: %d faults placed, %d recovered, %d messages checked\n",
              total.placed, total.recovered, total.messages);
  EXPECT_GE(total.placed, 3 * 6);
  EXPECT_EQ(total.recovered, total.placed);
}

}  // namespace
}  // namespace brimhold
