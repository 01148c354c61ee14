/*
 * Runs the power_cut_fs program as a child process and deals with it through arguments, signals
 * and small files beside the store. Both constructors work out those paths and hand their extra
 * arguments to `start`, which returns once "mounted" has appeared in the server's output. From
 * then on, questions about a cut or a fault are answered from the mark files at each call, with no
 * copy kept here. `unmount` ends the server first and reads its report afterwards.
 */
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

namespace {

// Text of the first line of `file`, empty when it does not exist.
std::string first_line(const fs::path& file) {
  if (!fs::exists(file)) {
    return "";
  }
  std::string text = read_file(file);
  return text.substr(0, text.find('\n'));
}

}  // namespace

// The files take the store's name plus a suffix, so "dir/store" gives "dir/store.frozen", outside
// the stored tree. The initialisers use the member `store_`, as the parameter has already been
// moved from.
PowerCutMount::PowerCutMount(fs::path store, fs::path mount_point,
                             std::optional<std::uint64_t> cut_after, bool log)
    : store_(std::move(store)),
      mount_point_(std::move(mount_point)),
      frozen_mark_(store_.parent_path() / (store_.filename().string() + ".frozen")),
      report_(store_.parent_path() / (store_.filename().string() + ".report")) {
  std::vector<std::string> args;
  if (log) {
    log_ = store_.parent_path() / (store_.filename().string() + ".log");
    args.push_back("--log");
    args.push_back(log_.string());
  }
  if (cut_after) {
    args.push_back("--cut-after");
    args.push_back(std::to_string(*cut_after));
  }
  start(std::move(args));
}

PowerCutMount::PowerCutMount(fs::path store, fs::path mount_point, const DiskFault& fault)
    : store_(std::move(store)),
      mount_point_(std::move(mount_point)),
      frozen_mark_(store_.parent_path() / (store_.filename().string() + ".frozen")),
      report_(store_.parent_path() / (store_.filename().string() + ".report")),
      fault_mark_(store_.parent_path() / (store_.filename().string() + ".faulted")),
      lift_mark_(store_.parent_path() / (store_.filename().string() + ".lifted")) {
  // Marks left by an earlier mount of the same store would show an old fault or an early lift, so
  // they go before the server starts.
  fs::remove(fault_mark_);
  fs::remove(lift_mark_);
  // The fault travels as one argument, such as "write:2:ENOSPC".
  start({"--fault", fault.on + ":" + std::to_string(fault.nth) + ":" + fault.error, "--fault-mark",
         fault_mark_.string(), "--lift-mark", lift_mark_.string()});
}

void PowerCutMount::start(std::vector<std::string> args) {
  // `frozen` goes by the mere existence of its mark, so an old one would report a cut that has not
  // happened.
  fs::remove(frozen_mark_);
  fs::remove(report_);
  ProgramOptions options;
  options.program = built_program("tests/power_cut_fs");
  options.args = {store_.string(), mount_point_.string(), "--frozen-mark", frozen_mark_.string(),
                  "--report",      report_.string()};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.timeout = std::chrono::minutes(30);
  server_ = std::make_unique<RunningProgram>(options);
  if (!server_->wait_for_output("mounted", 30s)) {
    // Stopping the server here also collects its error output for the message.
    const ProgramRun failed = server_->stop(SIGKILL);
    throw std::runtime_error("power_cut_fs could not mount " + mount_point_.string() +
                             " (FUSE 3 with /dev/fuse and root are needed): " + failed.err);
  }
}

std::string PowerCutMount::fault_operation() const {
  // The path is empty for a mount made without a fault.
  return fault_mark_.empty() ? "" : first_line(fault_mark_);
}

void PowerCutMount::lift_fault() const {
  write_file(lift_mark_, "");
}

PowerCutMount::~PowerCutMount() {
  if (server_) {
    // An exception must not leave a destructor, so errors are lost here; call `unmount` to see
    // them.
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
  return first_line(frozen_mark_);
}

bool PowerCutMount::wait_until_frozen(RunningProgram& program) const {
  return program.wait_for_file(frozen_mark_, std::chrono::minutes(5));
}

PowerCutReport PowerCutMount::unmount() {
  if (!server_) {
    throw std::logic_error("power_cut_fs is not mounted");
  }
  const ProgramRun ended = server_->stop(SIGTERM);
  // Done before anything below can throw, so the destructor does not try to unmount a second time.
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
  // Three pairs of a label and a number; the labels are skipped, so the order alone decides which
  // value goes where.
  if (!(in >> word >> report.changes >> word >> frozen >> word >> report.faulted)) {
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
