// power_cut_fs STORE MOUNT_POINT [--cut-after N] [--frozen-mark FILE] [--report FILE]
//              [--log FILE] [--fault ON:NTH:ERROR --fault-mark FILE --lift-mark FILE] [--debug]
//
// Serves the tree stored in STORE at MOUNT_POINT from memory, keeping apart what programs see
// and what has been made durable (memory_tree.hpp). With --cut-after N the file system freezes
// when the (N+1)-th changing operation arrives: that one and every later request fail with EIO,
// and FILE of --frozen-mark is written with that operation and its path ("write cache/x.part"). On
// SIGTERM, SIGINT or an unmount it unmounts, replaces STORE with the durable state only, and writes
// "changes N\nfrozen 0|1\nfaulted N\n" to the report file. It prints "mounted" once the mount is
// in place.
//
// With --fault the disk fails instead (memory_tree.hpp, DiskFault): from the NTH operation of the
// kind ON ("any", "fsync", "write", "rename", "create") every one of that kind fails with ERROR
// ("ENOSPC", "EIO", "EROFS") and the file system goes on serving. The first failed operation is
// written to the --fault-mark file; once the --lift-mark file exists the fault is gone.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuse_operations.hpp"
#include "memory_tree.hpp"

namespace {

namespace fs = std::filesystem;
using brimhold::testing::power_cut::memory_tree_operations;
using brimhold::testing::power_cut::MemoryTree;

struct Options {
  fs::path store;
  fs::path mount_point;
  std::optional<std::uint64_t> cut_after;
  fs::path frozen_mark;
  fs::path report;
  fs::path log;
  std::optional<brimhold::testing::power_cut::DiskFault> fault;
  fs::path fault_mark;
  fs::path lift_mark;
  bool debug = false;
};

// "ON:NTH:ERROR", as --fault gives it.
std::optional<brimhold::testing::power_cut::DiskFault> parse_fault(const std::string& text) {
  const std::size_t first = text.find(':');
  const std::size_t second = text.find(':', first + 1);
  if (first == std::string::npos || second == std::string::npos) {
    return std::nullopt;
  }
  brimhold::testing::power_cut::DiskFault fault;
  fault.on = text.substr(0, first);
  fault.nth = std::stoull(text.substr(first + 1, second - first - 1));
  const std::string error = text.substr(second + 1);
  fault.error = error == "ENOSPC" ? ENOSPC : error == "EIO" ? EIO : error == "EROFS" ? EROFS : 0;
  if (fault.error == 0 || fault.nth == 0) {
    return std::nullopt;
  }
  return fault;
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  std::vector<std::string> places;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--cut-after" && has_value) {
      options.cut_after = std::stoull(argv[++i]);
    } else if (arg == "--frozen-mark" && has_value) {
      options.frozen_mark = argv[++i];
    } else if (arg == "--log" && has_value) {
      options.log = argv[++i];
    } else if (arg == "--report" && has_value) {
      options.report = argv[++i];
    } else if (arg == "--fault" && has_value) {
      options.fault = parse_fault(argv[++i]);
      if (!options.fault) {
        return std::nullopt;
      }
    } else if (arg == "--fault-mark" && has_value) {
      options.fault_mark = argv[++i];
    } else if (arg == "--lift-mark" && has_value) {
      options.lift_mark = argv[++i];
    } else if (arg == "--debug") {
      options.debug = true;
    } else if (!arg.starts_with("--")) {
      places.emplace_back(arg);
    } else {
      return std::nullopt;
    }
  }
  if (places.size() != 2) {
    return std::nullopt;
  }
  options.store = fs::absolute(places[0]);
  options.mount_point = fs::absolute(places[1]);
  return options;
}

int serve(const Options& options) {
  MemoryTree tree(options.cut_after, [&](const std::string& operation) {
    if (!options.frozen_mark.empty()) {
      std::ofstream(options.frozen_mark) << operation << "\n";
    }
  });
  if (options.fault) {
    tree.set_fault(
        *options.fault, [&] { return !options.lift_mark.empty() && fs::exists(options.lift_mark); },
        [&](const std::string& operation) {
          if (!options.fault_mark.empty()) {
            std::ofstream(options.fault_mark) << operation << "\n";
          }
        });
  }
  std::ofstream log;
  if (!options.log.empty()) {
    log.open(options.log, std::ios::trunc);
    tree.log_changes([&](const std::string& operation) { log << operation << "\n"; });
  }
  fs::create_directories(options.store);
  fs::create_directories(options.mount_point);
  tree.load(options.store);

  std::vector<std::string> words = {"power_cut_fs", "-o",
                                    "fsname=power_cut_fs,subtype=power_cut,default_permissions"};
  if (options.debug) {
    words.emplace_back("-d");
  }
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  const fuse_lowlevel_ops ops = memory_tree_operations();
  fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, &tree);
  fuse_opt_free_args(&args);
  if (session == nullptr) {
    std::cerr << "power_cut_fs: cannot start a FUSE session\n";
    return 1;
  }
  int result = 1;
  if (fuse_set_signal_handlers(session) != 0) {
    std::cerr << "power_cut_fs: cannot handle signals\n";
  } else {
    if (fuse_session_mount(session, options.mount_point.c_str()) != 0) {
      std::cerr << "power_cut_fs: cannot mount " << options.mount_point
                << " (is /dev/fuse usable?)\n";
    } else {
      std::cout << "mounted" << std::endl;
      result = fuse_session_loop(session) < 0 ? 1 : 0;
      fuse_session_unmount(session);
    }
    fuse_remove_signal_handlers(session);
  }
  fuse_session_destroy(session);

  tree.store_durable(options.store);
  if (!options.report.empty()) {
    std::ofstream(options.report) << "changes " << tree.changes() << "\nfrozen "
                                  << (tree.frozen() ? 1 : 0) << "\nfaulted " << tree.faults()
                                  << "\n";
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::cerr << "usage: power_cut_fs STORE MOUNT_POINT [--cut-after N] [--frozen-mark FILE] "
                 "[--report FILE] [--log FILE] [--fault ON:NTH:ERROR --fault-mark FILE "
                 "--lift-mark FILE] [--debug]\n";
    return 2;
  }
  try {
    return serve(*options);
  } catch (const std::exception& e) {
    std::cerr << "power_cut_fs: " << e.what() << "\n";
    return 1;
  }
}
