// The many-small-files benchmark: a full package of small files (1 to 16 KiB in a few hundred
// folders) applied by butler into an empty folder, against `tar -xf` of the same files followed
// by `sync -f` (a flush of the file system holding them, as the engine does before it exits),
// in the same run. Each round runs both contenders once, alternating which goes first; the best
// time of each counts. The last line is `files ratio=R` with R = tar's time / ours.
//   files_bench --data DIR --butler PATH [--files N] [--rounds R]

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/pack/game_tree.hpp"
#include "engine/pack/package_writer.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using brimhold::engine::GameTree;

std::uint64_t next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Game-like small files: text and structured data that compress about as well as a game's
// scripts, configuration and small assets.
std::string content(std::size_t bytes, std::uint64_t seed) {
  static const char* words[] = {"brim",   "hold", "keep",  "tower",   "river", "stone",
                                "ember",  "gate", "north", "lantern", "forge", "quest",
                                "shield", "the",  "0.25",  "1024",    "{",     "}"};
  std::string out;
  out.reserve(bytes + 16);
  std::uint64_t state = seed;
  while (out.size() < bytes) {
    const std::uint64_t r = next(state);
    out += words[r % std::size(words)];
    out += r % 11 == 0 ? "\n" : " ";
    if (r % 97 == 0) {
      out += std::to_string(r);
    }
  }
  out.resize(bytes);
  return out;
}

void generate(const fs::path& game, std::size_t files) {
  std::uint64_t state = 42;
  for (std::size_t i = 0; i < files; ++i) {
    const fs::path folder =
        game / fmt::format("area{:02}", i % 20) / fmt::format("set{:02}", (i / 20) % 16);
    if (i < 320) {
      fs::create_directories(folder);
    }
    const std::size_t size = 1024 + next(state) % (15 * 1024 + 1);
    std::ofstream(folder / fmt::format("asset{:06}.dat", i), std::ios::binary) << content(size, i);
  }
}

// Runs a program to its end; false unless it exits 0.
bool run(const std::vector<std::string>& command, const fs::path& log) {
  std::vector<char*> argv;
  for (const auto& argument : command) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <typename F>
double seconds(F&& step) {
  const auto start = std::chrono::steady_clock::now();
  if (!step()) {
    throw std::runtime_error("a contender failed; see its log in the data folder");
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path data;
  fs::path butler;
  std::size_t files = 100000;
  int rounds = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--data") {
      data = argv[i + 1];
    } else if (option == "--butler") {
      butler = argv[i + 1];
    } else if (option == "--files") {
      files = std::stoul(argv[i + 1]);
    } else if (option == "--rounds") {
      rounds = std::stoi(argv[i + 1]);
    }
  }
  if (data.empty() || butler.empty()) {
    fmt::print(stderr, "usage: files_bench --data DIR --butler PATH [--files N] [--rounds R]\n");
    return 2;
  }
  try {
    const fs::path game = data / "game";
    if (!fs::exists(data / "full.pwr")) {
      fs::remove_all(data);
      fs::create_directories(game);
      generate(game, files);
      auto tree = brimhold::engine::scan_game_tree(game);
      if (!tree) {
        throw std::runtime_error(tree.error().text());
      }
      brimhold::engine::PackageOptions options;
      // A quicker level than a release's 19: decoding costs about the same either way, and the
      // benchmark measures the apply.
      options.compression_level = 3;
      if (auto written = write_full_package(*tree, data / "full.pwr", options); !written) {
        throw std::runtime_error(written.error().text());
      }
      if (auto written = write_signature_file(*tree, data / "full.pwr.sig"); !written) {
        throw std::runtime_error(written.error().text());
      }
      if (!run({"tar", "-cf", (data / "game.tar").string(), "-C", game.string(), "."},
               data / "tar-create.log")) {
        throw std::runtime_error("tar -cf failed");
      }
      fmt::print("files: {}, {} bytes; package {} bytes, tar {} bytes\n", tree->files.size(),
                 tree->total_bytes, fs::file_size(data / "full.pwr"),
                 fs::file_size(data / "game.tar"));
    }
    fs::create_directories(data / "empty");
    double ours = 1e9;
    double tar = 1e9;
    const auto apply = [&] {
      fs::remove_all(data / "work");
      fs::remove_all(data / "out");
      ::sync();
      const double t = seconds([&] {
        return run({butler.string(), "apply", "--staging-dir", (data / "work").string(), "--dir",
                    (data / "out").string(), "--signature", (data / "full.pwr.sig").string(),
                    (data / "full.pwr").string(), (data / "empty").string()},
                   data / "butler.log");
      });
      fmt::print("butler apply: {:.2f} s\n", t);
      ours = std::min(ours, t);
    };
    const auto untar = [&] {
      fs::remove_all(data / "tar-out");
      fs::create_directories(data / "tar-out");
      ::sync();
      const double t = seconds([&] {
        return run({"tar", "-xf", (data / "game.tar").string(), "-C", (data / "tar-out").string()},
                   data / "tar.log") &&
               run({"sync", "-f", (data / "tar-out").string()}, data / "sync.log");
      });
      fmt::print("tar -xf + sync: {:.2f} s\n", t);
      tar = std::min(tar, t);
    };
    for (int round = 0; round < rounds; ++round) {
      if (round % 2 == 0) {
        apply();
        untar();
      } else {
        untar();
        apply();
      }
    }
    fs::remove_all(data / "out");
    fs::remove_all(data / "tar-out");
    fmt::print("best: butler {:.2f} s, tar {:.2f} s\n", ours, tar);
    fmt::print("files ratio={:.3f}\n", tar / ours);
  } catch (const std::exception& failure) {
    fmt::print(stderr, "files_bench: {}\n", failure.what());
    return 1;
  }
  return 0;
}
