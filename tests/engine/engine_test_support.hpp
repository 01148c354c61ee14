#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimhold::engine::testing {

// Deterministic incompressible bytes.
std::string noise(std::size_t bytes, std::uint64_t seed);
// Deterministic text-like bytes that compress well.
std::string text(std::size_t bytes, std::uint64_t seed);

struct FileSpec {
  std::string path;
  std::string content;
  bool executable = false;
};

// Creates `root` (and parents) holding exactly these files.
void make_tree(const std::filesystem::path& root, const std::vector<FileSpec>& files);

struct FileState {
  std::string content;
  bool executable = false;
  bool operator==(const FileState&) const = default;
};
// Every file below `root` by relative path.
std::map<std::string, FileState> read_tree(const std::filesystem::path& root);
std::map<std::string, FileState> as_tree(const std::vector<FileSpec>& files);

// The inode number of a file, to tell a kept file from one made again.
ino_t inode_of(const std::filesystem::path& path);

// One zstd frame as the package writer makes it, with `dictionary` as prefix when not empty.
std::string zstd_frame(std::string_view content, std::string_view dictionary = {});

// The butler built beside the tests.
std::filesystem::path butler_path();

struct ChildResult {
  int exit_code = -1;  // -1 when ended by a signal
  std::string out;
  std::string err;
};

// Runs butler to the end with these arguments (after the program name).
ChildResult run_butler(const std::vector<std::string>& arguments);

// The nine-argument apply command line.
std::vector<std::string> apply_arguments(const std::filesystem::path& staging,
                                         const std::filesystem::path& output,
                                         const std::filesystem::path& signature,
                                         const std::filesystem::path& package,
                                         const std::filesystem::path& old);

// A butler child whose standard output is a pipe of one page: once the test stops reading, the
// child blocks at its next few lines of output, so it cannot run ahead to the end.
class ButlerChild {
 public:
  explicit ButlerChild(const std::vector<std::string>& arguments);
  ~ButlerChild();
  ButlerChild(const ButlerChild&) = delete;
  ButlerChild& operator=(const ButlerChild&) = delete;

  // Reads lines until one contains `needle`; the line, or nothing at the end of output.
  std::optional<std::string> read_until(const std::string& needle);
  // SIGKILL, then reaps the child.
  void kill_now();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

}  // namespace brimhold::engine::testing
