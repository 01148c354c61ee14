// download: download_artifact over HTTPS from nginx on 127.0.0.1, against what a careful user
// does to get the same checked file: `curl -o FILE URL` and then `openssl dgst -sha256 FILE`.
// Also the transfer alone (our loop until the ".part" is complete against `curl -o` alone), the
// peak memory of a download of 64 MiB and of the full size, and a download killed at about half
// and resumed against a fresh one. Every run of ours is a child process, so its peak memory is
// its own. Last line: "download ratio=R", R = the peer's time divided by ours. Ours flushes the
// file to the disk, which the peer never does (its file is deleted before the kernel writes it),
// so the peer is also shown with its file flushed (`sync FILE`, after the digest), as ours is.
//
// With --limits, the accuracy of the download speed limit instead: for each limit L in MiB/s,
// ten seconds' worth of artifact (10 L MiB) downloaded with the limit set, against
// `curl --limit-rate LM` on the same file; each line gives both rates as a share of the limit.
//
//   download_bench --data DIR [--mib N] [--runs N]
//   download_bench --data DIR --limits 2,10,50

#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "context/launcher_context.hpp"
#include "harness/nginx_server.hpp"
#include "harness/test_certificates.hpp"
#include "net/artifact_download.hpp"
#include "platform/file.hpp"
#include "support/channel.hpp"
#include "support/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using brimhold::Artifact;

constexpr const char* ARTIFACT_PATH = "/downloads/launcher-content/bench.pwr";
constexpr std::size_t CHUNK = 1 << 20;

[[noreturn]] void die(const std::string& message) {
  fmt::print(stderr, "download_bench: {}\n", message);
  std::exit(1);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// splitmix64 filler: incompressible and fast to make.
Artifact write_artifact(const fs::path& www, const std::string& url_path, std::uint64_t bytes) {
  const fs::path path = www / url_path.substr(1);
  fs::create_directories(path.parent_path());
  auto file = brimhold::platform::create_for_writing(path);
  if (!file) {
    die(file.error().text());
  }
  std::vector<std::uint8_t> buffer(CHUNK);
  std::uint64_t state = 42;
  brimhold::Sha256 hasher;
  for (std::uint64_t left = bytes; left > 0;) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, CHUNK));
    for (std::size_t i = 0; i < size; i += 8) {
      std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      z ^= z >> 31;
      std::memcpy(buffer.data() + i, &z, std::min<std::size_t>(8, size - i));
    }
    hasher.update(std::span<const std::uint8_t>(buffer.data(), size));
    if (auto written = file->write_all(std::span<const std::uint8_t>(buffer.data(), size));
        !written) {
      die(written.error().text());
    }
    left -= size;
  }
  return Artifact{.path = url_path, .bytes = bytes, .sha256 = hasher.finish_hex()};
}

double cpu_seconds(const rusage& usage) {
  auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct ChildRun {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of the child and of what it waited for
  long peak_kib = 0;
  bool ok = false;
};

// Runs `work` in a child process and reports its time, peak resident memory and success. With
// `kill_when`, the child is killed as soon as that returns true.
template <typename Work>
ChildRun in_child(Work work, const std::function<bool()>& kill_when = nullptr) {
  const auto start = Clock::now();
  pid_t child = ::fork();
  if (child < 0) {
    die("fork failed");
  }
  if (child == 0) {
    ::_exit(work() ? 0 : 1);
  }
  if (kill_when) {
    while (!kill_when()) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) {
        die("the download ended before it could be killed");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(child, SIGKILL);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  ChildRun run;
  run.seconds = seconds_since(start);
  run.cpu_seconds = cpu_seconds(usage);
  run.peak_kib = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

ChildRun run_program(std::vector<std::string> arguments) {
  return in_child([&] {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    return false;
  });
}

// `download_limit` in bytes per second; 0 for none.
brimhold::LauncherContext context_for(const std::string& base_url, const fs::path& root,
                                      std::uint64_t download_limit = 0) {
  const brimhold::LauncherSettings settings{
      .release_feed_url = base_url + "/downloads/launcher-feed.json",
      .publisher_key_hex = std::string(64, '0'),
      .engine_sha256_hex = std::string(64, 'a'),
      .ca_bundle = brimhold::testing::test_certificates().ca_file.string(),
      .download_limit = download_limit,
  };
  auto context = brimhold::build_launcher_context(root.string(), settings,
                                                  root.parent_path() / "launcher/brimhold");
  if (!context) {
    die(context.error().text());
  }
  return std::move(*context);
}

struct OurRun {
  ChildRun child;
  double transfer_seconds = 0;  // until the first "Verifying" report
};

// download_artifact into an empty cache below `root`, with the interface's side of the progress
// channel drained as the window would. The transfer ends with the first "Verifying" report; its
// time goes back to the parent through a small file.
OurRun run_ours(const std::string& base_url, const fs::path& root, const Artifact& artifact,
                const std::function<bool()>& kill_when = nullptr,
                std::uint64_t download_limit = 0) {
  const fs::path transfer_file = root.parent_path() / (root.filename().string() + ".transfer");
  ChildRun child = in_child(
      [&] {
        auto context = context_for(base_url, root, download_limit);
        auto [sender, receiver] = brimhold::Channel<brimhold::ProgressUpdate>::make();
        auto flag = std::make_shared<std::atomic<bool>>(false);
        brimhold::ProgressSink sink(sender, flag);
        std::atomic<bool> done{false};
        const auto start = Clock::now();
        double transfer = 0;
        std::thread interface([&] {
          // Drained once more after the end: the digest is ready soon after the last byte, and
          // the "Verifying" report can come just before it.
          for (bool last = false; !last;) {
            last = done;
            while (auto update = receiver.try_receive()) {
              if (update->stage == brimhold::ProgressStage::Verifying && transfer == 0) {
                transfer = seconds_since(start);
              }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        });
        auto verified = brimhold::download_artifact(context, artifact, sink);
        done = true;
        interface.join();
        if (!verified) {
          fmt::print(stderr, "download_bench: {}\n", verified.error().text());
          return false;
        }
        std::ofstream(transfer_file) << transfer;
        return true;
      },
      kill_when);
  OurRun run{child, 0};
  std::ifstream(transfer_file) >> run.transfer_seconds;
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double mib_per_second(std::uint64_t bytes, double seconds) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds;
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

// The limit's accuracy at each of `limits` (MiB/s), ours against curl's --limit-rate.
int measure_limits(const fs::path& data, const std::vector<std::uint64_t>& limits) {
  fmt::print(
      "download speed limit: ten seconds at each limit over HTTPS from nginx on "
      "127.0.0.1; {} cores, load {}\n",
      std::thread::hardware_concurrency(), load());
  const fs::path www = data / "www";
  brimhold::testing::NginxServer server(www);
  const std::string ca = server.ca_file().string();
  double worst = 1;
  for (const std::uint64_t limit_mib : limits) {
    const std::uint64_t limit = limit_mib << 20;
    const std::string path = fmt::format("/downloads/launcher-content/limit{}.pwr", limit_mib);
    const Artifact artifact = write_artifact(www, path, 10 * limit);
    const fs::path peer_file = data / "peer.pwr";
    const ChildRun curl = run_program({"curl", "-sS", "--fail", "--cacert", ca, "--limit-rate",
                                       fmt::format("{}M", limit_mib), "-o", peer_file.string(),
                                       server.base_url() + path});
    fs::remove(peer_file);
    const fs::path root = data / "game-limit";
    const OurRun ours = run_ours(server.base_url(), root, artifact, nullptr, limit);
    fs::remove_all(root);
    fs::remove(www / path.substr(1));
    if (!curl.ok || !ours.child.ok) {
      die("a limited download failed");
    }
    const double our_share = static_cast<double>(artifact.bytes) / ours.transfer_seconds / limit;
    const double curl_share = static_cast<double>(artifact.bytes) / curl.seconds / limit;
    worst = std::min(worst, 1 - std::abs(1 - our_share));
    fmt::print(
        "  limit {} MiB/s: ours {:.2f} MiB/s in {:.2f} s = {:.1f} % of the limit; curl "
        "--limit-rate {:.2f} MiB/s = {:.1f} %\n",
        limit_mib, mib_per_second(artifact.bytes, ours.transfer_seconds), ours.transfer_seconds,
        100 * our_share, mib_per_second(artifact.bytes, curl.seconds), 100 * curl_share);
  }
  fmt::print("load after: {}\n", load());
  fmt::print("download-limit accuracy={:.3f}\n", worst);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path data;
  std::uint64_t mib = 1024;
  int runs = 3;
  std::vector<std::uint64_t> limits;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--data") {
      data = argv[i + 1];
    } else if (option == "--limits") {
      for (std::string_view rest = argv[i + 1]; !rest.empty();) {
        const std::size_t comma = std::min(rest.find(','), rest.size());
        limits.push_back(std::stoull(std::string(rest.substr(0, comma))));
        rest.remove_prefix(std::min(comma + 1, rest.size()));
      }
    } else if (option == "--mib") {
      mib = std::stoull(argv[i + 1]);
    } else if (option == "--runs") {
      runs = std::stoi(argv[i + 1]);
    } else {
      die("unknown option " + option);
    }
  }
  if (data.empty()) {
    die("usage: download_bench --data DIR [--mib N] [--runs N]");
  }
  fs::create_directories(data);
  if (!limits.empty()) {
    return measure_limits(data, limits);
  }
  const std::uint64_t bytes = mib << 20;
  fmt::print("download: {} MiB over HTTPS from nginx on 127.0.0.1; {} cores, load {}\n", mib,
             std::thread::hardware_concurrency(), load());

  const fs::path www = data / "www";
  const Artifact artifact = write_artifact(www, ARTIFACT_PATH, bytes);
  const Artifact small = write_artifact(www, "/downloads/launcher-content/small.pwr", 64 << 20);
  brimhold::testing::NginxServer server(www);
  const std::string url = server.base_url() + ARTIFACT_PATH;
  const std::string ca = server.ca_file().string();
  const fs::path peer_file = data / "peer.pwr";

  std::vector<double> peer_total, peer_transfer, ours_total, ours_transfer, peer_cpu, ours_cpu,
      durable_peer_total;
  long ours_peak = 0;
  long curl_peak = 0;
  for (int run = 0; run < runs; ++run) {
    fs::remove(peer_file);
    ChildRun curl =
        run_program({"curl", "-sS", "--fail", "--cacert", ca, "-o", peer_file.string(), url});
    ChildRun digest =
        run_program({"openssl", "dgst", "-sha256", "-out", "/dev/null", peer_file.string()});
    ChildRun flushed = run_program({"sync", peer_file.string()});
    if (!curl.ok || !digest.ok || !flushed.ok) {
      die("the peer failed");
    }
    curl_peak = std::max(curl_peak, curl.peak_kib);
    peer_transfer.push_back(curl.seconds);
    peer_total.push_back(curl.seconds + digest.seconds);
    peer_cpu.push_back(curl.cpu_seconds + digest.cpu_seconds);
    durable_peer_total.push_back(curl.seconds + digest.seconds + flushed.seconds);

    const fs::path root = data / fmt::format("game{}", run);
    OurRun ours = run_ours(server.base_url(), root, artifact);
    if (!ours.child.ok) {
      die("our download failed");
    }
    ours_peak = std::max(ours_peak, ours.child.peak_kib);
    ours_transfer.push_back(ours.transfer_seconds);
    ours_total.push_back(ours.child.seconds);
    ours_cpu.push_back(ours.child.cpu_seconds);
    fs::remove_all(root);
    fmt::print(
        "  run {}: peer {:.2f} s (curl {:.2f} + openssl {:.2f}; then sync {:.2f}), ours {:.2f} s "
        "(transfer {:.2f}); CPU peer {:.2f} s (curl {:.2f} + openssl {:.2f}), ours {:.2f} s\n",
        run + 1, curl.seconds + digest.seconds, curl.seconds, digest.seconds, flushed.seconds,
        ours.child.seconds, ours.transfer_seconds, curl.cpu_seconds + digest.cpu_seconds,
        curl.cpu_seconds, digest.cpu_seconds, ours.child.cpu_seconds);
  }
  fs::remove(peer_file);

  // Peak memory of a small download, for comparison with the full size.
  const fs::path small_root = data / "game-small";
  OurRun small_run = run_ours(server.base_url(), small_root, small);
  fs::remove_all(small_root);

  // Killed at about half, then resumed; against a fresh download of the same artifact.
  const fs::path resume_root = data / "game-resume";
  const fs::path part = resume_root / "cache" / (artifact.sha256 + ".part");
  run_ours(server.base_url(), resume_root, artifact, [&] {
    std::error_code error;
    return fs::file_size(part, error) >= bytes / 2 && !error;
  });
  std::error_code error;
  const std::uint64_t saved = fs::file_size(part, error);
  OurRun resumed = run_ours(server.base_url(), resume_root, artifact);
  if (!resumed.child.ok) {
    die("the resumed download failed");
  }
  fs::remove_all(resume_root);

  const double peer = median(peer_total);
  const double ours = median(ours_total);
  const double curl_transfer = median(peer_transfer);
  const double our_transfer = median(ours_transfer);
  fmt::print("peer   curl -o + openssl dgst: {:.2f} s (median of {})\n", peer, runs);
  fmt::print("ours   download_artifact to .verified: {:.2f} s\n", ours);
  fmt::print(
      "peer with its file flushed to the disk (curl -o, openssl dgst, sync FILE): {:.2f} s; "
      "that peer/ours {:.2f}\n",
      median(durable_peer_total), median(durable_peer_total) / ours);
  fmt::print(
      "transfer alone: curl -o {:.2f} s = {:.0f} MiB/s; ours {:.2f} s = {:.0f} MiB/s; "
      "ours/curl throughput {:.2f}\n",
      curl_transfer, mib_per_second(bytes, curl_transfer), our_transfer,
      mib_per_second(bytes, our_transfer), curl_transfer / our_transfer);
  fmt::print("CPU time (user + system): peer {:.2f} s, ours {:.2f} s; peer/ours {:.2f} (medians)\n",
             median(peer_cpu), median(ours_cpu), median(peer_cpu) / median(ours_cpu));
  fmt::print("peak memory: ours {} KiB for 64 MiB, {} KiB for {} MiB; curl {} KiB\n",
             small_run.child.peak_kib, ours_peak, mib, curl_peak);
  fmt::print(
      "killed at {} of {} MiB and resumed: {:.2f} s to .verified; a fresh download {:.2f} "
      "s\n",
      fmt::format("{:.1f}", static_cast<double>(saved) / (1 << 20)), mib, resumed.child.seconds,
      ours);
  fmt::print("load after: {}\n", load());
  fmt::print("download ratio={:.2f}\n", peer / ours);
  return 0;
}
