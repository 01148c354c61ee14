#include "engine/engine_test_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "engine/frame_encoder.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace brimhold::engine::testing {
namespace {

std::uint64_t next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::vector<char*> argv_of(const std::vector<std::string>& arguments, std::string& program) {
  program = butler_path().string();
  std::vector<char*> argv{program.data()};
  for (const auto& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::string noise(std::size_t bytes, std::uint64_t seed) {
  std::string out(bytes, '\0');
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < bytes; i += 8) {
    std::uint64_t value = next(state);
    std::memcpy(out.data() + i, &value, std::min<std::size_t>(8, bytes - i));
  }
  return out;
}

std::string text(std::size_t bytes, std::uint64_t seed) {
  static const char* words[] = {"brim", "hold",  "keep",    "tower", "river", "stone",  "ember",
                                "gate", "north", "lantern", "forge", "quest", "shield", "the"};
  std::string out;
  out.reserve(bytes + 16);
  std::uint64_t state = seed;
  while (out.size() < bytes) {
    out += words[next(state) % std::size(words)];
    out += next(state) % 9 == 0 ? ".\n" : " ";
  }
  out.resize(bytes);
  return out;
}

void make_tree(const std::filesystem::path& root, const std::vector<FileSpec>& files) {
  std::filesystem::create_directories(root);
  for (const auto& file : files) {
    brimhold::testing::write_file(root / file.path, file.content);
    std::filesystem::permissions(root / file.path, file.executable ? std::filesystem::perms(0755)
                                                                   : std::filesystem::perms(0644));
  }
}

std::map<std::string, FileState> read_tree(const std::filesystem::path& root) {
  std::map<std::string, FileState> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      const auto perms = entry.status().permissions();
      tree[std::filesystem::relative(entry.path(), root).generic_string()] = {
          brimhold::testing::read_file(entry.path()),
          (perms & std::filesystem::perms::owner_exec) != std::filesystem::perms::none};
    }
  }
  return tree;
}

std::map<std::string, FileState> as_tree(const std::vector<FileSpec>& files) {
  std::map<std::string, FileState> tree;
  for (const auto& file : files) {
    tree[file.path] = {file.content, file.executable};
  }
  return tree;
}

ino_t inode_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    throw std::runtime_error("stat " + path.string());
  }
  return status.st_ino;
}

std::string zstd_frame(std::string_view content, std::string_view dictionary) {
  FrameEncoder encoder(3);
  std::vector<std::uint8_t> frame;
  auto encoded = encoder.encode(
      std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
      std::span(reinterpret_cast<const std::uint8_t*>(dictionary.data()), dictionary.size()),
      frame);
  if (!encoded) {
    throw std::runtime_error(encoded.error().text());
  }
  return std::string(frame.begin(), frame.end());
}

std::filesystem::path butler_path() {
  const char* build = std::getenv("BRIMHOLD_BUILD_DIR");
  if (build == nullptr) {
    throw std::runtime_error("BRIMHOLD_BUILD_DIR is not set");
  }
  return std::filesystem::path(build) / "bin/tools/butler";
}

std::vector<std::string> apply_arguments(const std::filesystem::path& staging,
                                         const std::filesystem::path& output,
                                         const std::filesystem::path& signature,
                                         const std::filesystem::path& package,
                                         const std::filesystem::path& old) {
  return {"apply",       "--staging-dir",    staging.string(), "--dir",     output.string(),
          "--signature", signature.string(), package.string(), old.string()};
}

ChildResult run_butler(const std::vector<std::string>& arguments) {
  brimhold::testing::TempDir logs;
  const auto out_path = logs / "out";
  const auto err_path = logs / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::string program;
  auto argv = argv_of(arguments, program);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error("cannot start butler");
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ChildResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = brimhold::testing::read_file(out_path);
  result.err = brimhold::testing::read_file(err_path);
  return result;
}

ButlerChild::ButlerChild(const std::vector<std::string>& arguments) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program;
  auto argv = argv_of(arguments, program);
  int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  out_ = pipe_fds[0];
  if (spawned != 0) {
    throw std::runtime_error("cannot start butler");
  }
}

ButlerChild::~ButlerChild() {
  kill_now();
  if (out_ >= 0) {
    ::close(out_);
  }
}

std::optional<std::string> ButlerChild::read_until(const std::string& needle) {
  while (true) {
    auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      if (line.find(needle) != std::string::npos) {
        return line;
      }
      continue;
    }
    char buffer[256];
    ssize_t got = ::read(out_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return std::nullopt;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

void ButlerChild::kill_now() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

}  // namespace brimhold::engine::testing
