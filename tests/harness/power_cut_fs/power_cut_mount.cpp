#include "harness/power_cut_fs/power_cut_mount.hpp"

#include <sys/mount.h>

#include <csignal>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "harness/temp_dir.hpp"

namespace brimhold::testing {

namespace fs = std::filesystem;

bool fuse_device_present() {
  return fs::exists("/dev/fuse");
}

PowerCutMount::PowerCutMount(fs::path store, fs::path mount_point,
                             std::optional<std::uint64_t> cut_after, bool log)
    : store_(std::move(store)),
      mount_point_(std::move(mount_point)),
      frozen_mark_(store_.parent_path() / (store_.filename().string() + ".frozen")),
      report_(store_.parent_path() / (store_.filename().string() + ".report")) {
  fs::remove(frozen_mark_);
  fs::remove(report_);
  ProgramOptions options;
  options.program = built_program("tests/power_cut_fs");
  options.args = {store_.string(), mount_point_.string(), "--frozen-mark", frozen_mark_.string(),
                  "--report",      report_.string()};
  if (log) {
    log_ = store_.parent_path() / (store_.filename().string() + ".log");
    options.args.push_back("--log");
    options.args.push_back(log_.string());
  }
  if (cut_after) {
    options.args.push_back("--cut-after");
    options.args.push_back(std::to_string(*cut_after));
  }
  options.timeout = std::chrono::minutes(30);
  server_ = std::make_unique<RunningProgram>(options);
  if (!server_->wait_for_output("mounted", 30s)) {
    const ProgramRun failed = server_->stop(SIGKILL);
    throw std::runtime_error("power_cut_fs could not mount " + mount_point_.string() +
                             " (FUSE 3 with /dev/fuse and root are needed): " + failed.err);
  }
}

PowerCutMount::~PowerCutMount() {
  if (server_) {
    try {
      unmount();
    } catch (...) {
    }
  }
}

bool PowerCutMount::frozen() const {
  return fs::exists(frozen_mark_);
}

std::string PowerCutMount::cut_operation() const {
  if (!frozen()) {
    return "";
  }
  std::string text = read_file(frozen_mark_);
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

bool PowerCutMount::wait_until_frozen(RunningProgram& program) const {
  return program.wait_for_file(frozen_mark_, std::chrono::minutes(5));
}

PowerCutReport PowerCutMount::unmount() {
  if (!server_) {
    throw std::logic_error("power_cut_fs is not mounted");
  }
  const ProgramRun ended = server_->stop(SIGTERM);
  server_.reset();
  if (ended.exit_code != 0) {
    // A server that died leaves its mount behind, answering nothing.
    ::umount2(mount_point_.c_str(), MNT_DETACH);
    throw std::runtime_error("power_cut_fs ended badly: exit " + std::to_string(ended.exit_code) +
                             ", signal " + std::to_string(ended.signal) + ": " + ended.err);
  }
  PowerCutReport report;
  std::ifstream in(report_);
  std::string word;
  int frozen = 0;
  if (!(in >> word >> report.changes >> word >> frozen)) {
    throw std::runtime_error("power_cut_fs wrote no report: " + ended.err);
  }
  report.frozen = frozen != 0;
  if (!log_.empty()) {
    std::ifstream lines(log_);
    for (std::string line; std::getline(lines, line);) {
      report.operations.push_back(line);
    }
  }
  return report;
}

}  // namespace brimhold::testing
