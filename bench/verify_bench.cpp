// verify: verify_installed_files over a game tree of about 2 GiB held in the page cache (a few
// thousand files and one 1 GiB file), against `openssl dgst -sha256` and `sha256sum` over the
// same files in the same run. Prints each throughput and, last, "verify ratio=R" with R our
// throughput divided by openssl's.
//
//   verify_bench [--data DIR] [--runs N]
//
// The tree is generated under DIR (default /tmp/brimhold-bench-verify) unless it is already
// there; the caller removes it.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directories.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "release/release.hpp"
#include "storage/verify.hpp"
#include "support/sha256.hpp"

namespace {

using brimhold::FileEntry;
namespace fs = std::filesystem;
namespace platform = brimhold::platform;

constexpr std::size_t SMALL_FILES = 3000;
constexpr std::uint64_t SMALL_FILE_MOST_BYTES = 700 * 1024;
constexpr std::uint64_t EXECUTABLE_BYTES = 24 * 1024 * 1024;
constexpr std::uint64_t WORLD_BYTES = std::uint64_t{1} << 30;
constexpr std::size_t CHUNK = 1 << 20;

[[noreturn]] void die(const std::string& message) {
  fmt::print(stderr, "verify_bench: {}\n", message);
  std::exit(1);
}

// splitmix64: fast, deterministic filler for the files.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

FileEntry write_game_file(const fs::path& game, const std::string& path, std::uint64_t bytes,
                          Random& random, std::vector<std::uint8_t>& buffer) {
  if (auto made = platform::make_directories((game / path).parent_path()); !made) {
    die(made.error().text());
  }
  auto file = platform::create_for_writing(game / path);
  if (!file) {
    die(file.error().text());
  }
  brimhold::Sha256 hasher;
  for (std::uint64_t left = bytes; left > 0;) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, CHUNK));
    for (std::size_t i = 0; i < size; i += 8) {
      const std::uint64_t word = random.next();
      std::copy_n(reinterpret_cast<const std::uint8_t*>(&word), std::min<std::size_t>(8, size - i),
                  buffer.begin() + static_cast<std::ptrdiff_t>(i));
    }
    const std::span<const std::uint8_t> chunk(buffer.data(), size);
    hasher.update(chunk);
    if (auto written = file->write_all(chunk); !written) {
      die(written.error().text());
    }
    left -= size;
  }
  return FileEntry{path, bytes, hasher.finish_hex()};
}

// The release's list in path order, as a publisher's tool would list it: the small assets
// first, then the executable, then the one large world file last.
std::vector<FileEntry> generate(const fs::path& data) {
  const fs::path game = data / "game";
  fmt::print("generating the game tree in {} ...\n", game.string());
  std::fflush(stdout);
  std::vector<std::uint8_t> buffer(CHUNK);
  Random random{20261216};
  std::vector<FileEntry> files;
  for (std::size_t i = 0; i < SMALL_FILES; ++i) {
    const std::uint64_t bytes = 1 + random.next() % SMALL_FILE_MOST_BYTES;
    files.push_back(write_game_file(game, fmt::format("Assets/a{:02}/f{:04}.dat", i / 100, i),
                                    bytes, random, buffer));
  }
  files.push_back(write_game_file(game, "Brimhold.exe", EXECUTABLE_BYTES, random, buffer));
  // Installed as the update engine leaves it: a game executable that may not be started counts
  // as damaged.
  fs::permissions(game / "Brimhold.exe",
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  files.push_back(write_game_file(game, "Data/world.pak", WORLD_BYTES, random, buffer));

  std::ofstream manifest(data / "manifest.tsv");
  for (const auto& file : files) {
    manifest << file.path << '\t' << file.bytes << '\t' << file.sha256 << '\n';
  }
  if (!manifest) {
    die("cannot write the manifest");
  }
  return files;
}

std::optional<std::vector<FileEntry>> load(const fs::path& data) {
  std::ifstream manifest(data / "manifest.tsv");
  if (!manifest) {
    return std::nullopt;
  }
  std::vector<FileEntry> files;
  std::string line;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    FileEntry file;
    std::getline(fields, file.path, '\t');
    fields >> file.bytes >> file.sha256;
    files.push_back(std::move(file));
  }
  if (files.size() != SMALL_FILES + 2) {
    return std::nullopt;
  }
  return files;
}

// Reads every file once so that every contender finds the tree in the page cache.
void warm(const fs::path& game, const std::vector<FileEntry>& files) {
  std::vector<std::uint8_t> buffer(CHUNK);
  for (const auto& entry : files) {
    auto file = platform::open_for_reading(game / entry.path);
    if (!file) {
      die(file.error().text());
    }
    while (true) {
      auto count = file->read(buffer);
      if (!count || *count == 0) {
        break;
      }
    }
  }
}

std::uint64_t memory_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) {
      return std::strtoull(line.c_str() + field.size(), nullptr, 10);
    }
  }
  return 0;
}

// Starts counting the peak resident memory afresh.
void reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Measure {
  double seconds = 1e300;
  std::uint64_t peak_growth_kib = 0;
};

// One timed run, keeping the best time and the largest growth of resident memory.
template <typename Run>
void measure(Measure& best, Run run) {
  reset_peak_memory();
  const std::uint64_t before = memory_kib("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  run();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  best.seconds = std::min(best.seconds, took.count());
  const std::uint64_t peak = memory_kib("VmHWM:");
  best.peak_growth_kib = std::max(best.peak_growth_kib, peak > before ? peak - before : 0);
}

// The peer's digest lines go to a file of the benchmark's own beside the tree, replaced by each
// run.
void run_peer(const std::string& program, std::vector<std::string> arguments, const fs::path& game,
              const std::vector<FileEntry>& files, const fs::path& output) {
  for (const auto& file : files) {
    arguments.push_back((game / file.path).string());
  }
  auto sink = platform::create_for_writing(output);
  if (!sink) {
    die(sink.error().text());
  }
  platform::SpawnRequest request{
      program, std::move(arguments), {}, platform::StandardInput::Null, &*sink, nullptr, false};
  auto child = platform::spawn(request);
  if (!child) {
    die(program + ": " + child.error().text());
  }
  auto status = child->wait();
  if (!status || !status->success()) {
    die(program + " failed");
  }
}

void verify(const fs::path& game, const std::vector<FileEntry>& files, std::size_t workers) {
  auto verified = brimhold::verify_installed_files_with_workers(game, files, nullptr, workers);
  if (!verified) {
    die(verified.error().text());
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path data = "/tmp/brimhold-bench-verify";
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--data") {
      data = argv[i + 1];
    } else if (option == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else {
      die(fmt::format("unknown option {}", option));
    }
  }
  std::vector<FileEntry> files;
  if (auto loaded = load(data)) {
    files = std::move(*loaded);
  } else {
    files = generate(data);
  }
  const fs::path game = data / "game";
  const fs::path peer_output = data / "peer-digests.txt";
  std::uint64_t total = 0;
  for (const auto& file : files) {
    total += file.bytes;
  }
  warm(game, files);
  fmt::print("tree: {} files, {:.2f} GiB, largest 1.00 GiB, in the page cache; best of {} rounds\n",
             files.size(), static_cast<double>(total) / (1 << 30), runs);

  // Round after round, every contender once per round, so that the load of other programs
  // on the machine falls on all of them alike.
  Measure openssl;
  Measure sha256sum;
  Measure single;
  Measure ours;
  for (int round = 0; round < runs; ++round) {
    measure(openssl, [&] { run_peer("openssl", {"dgst", "-sha256"}, game, files, peer_output); });
    measure(sha256sum, [&] { run_peer("sha256sum", {}, game, files, peer_output); });
    measure(single, [&] { verify(game, files, 1); });
    measure(ours, [&] { verify(game, files, brimhold::default_verify_workers()); });
  }

  const auto gbps = [&](const Measure& m) { return static_cast<double>(total) / m.seconds / 1e9; };
  fmt::print("openssl dgst -sha256          {:6.2f} GB/s  ({:.2f} s)\n", gbps(openssl),
             openssl.seconds);
  fmt::print("sha256sum                     {:6.2f} GB/s  ({:.2f} s)\n", gbps(sha256sum),
             sha256sum.seconds);
  fmt::print("verify_installed_files, 1 worker  {:6.2f} GB/s  ({:.2f} s, peak memory +{} KiB)\n",
             gbps(single), single.seconds, single.peak_growth_kib);
  fmt::print("verify_installed_files, {} workers {:6.2f} GB/s  ({:.2f} s, peak memory +{} KiB)\n",
             brimhold::default_verify_workers(), gbps(ours), ours.seconds, ours.peak_growth_kib);
  fmt::print("single-worker ratio={:.2f}\n", gbps(single) / gbps(openssl));
  fmt::print("verify ratio={:.2f}\n", gbps(ours) / gbps(openssl));
  return 0;
}
