// The launcher window's costs under Xvfb, against the toolkit's usual polling loop as the peer:
// idle CPU over a stretch of seconds, the time each frame takes while a download runs, the time
// from process start to the first frame, and peak memory.
//
//   window_bench [--idle-seconds N] [--download-mib M]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/program_runner.hpp"
#include "support/temp_dir.hpp"
#include "ui/window_harness.hpp"

namespace {

using namespace std::chrono_literals;
using namespace brimhold::ui::testing;
using brimhold::testing::ProgramOptions;

// User plus system CPU time of a process so far, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i < 14 && fields >> field; ++i) {
  }
  long long user = 0;
  long long system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Peak resident memory in MiB.
double peak_memory_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stod(line.substr(6)) / 1024;
    }
  }
  return 0;
}

// Per cent of one core used over `seconds`.
double idle_cpu_percent(pid_t pid, int seconds) {
  const double before = cpu_seconds(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return (cpu_seconds(pid) - before) / elapsed * 100;
}

struct FrameLog {
  std::optional<long long> first_frame_ms;
  std::vector<long long> download_frames_us;
  std::size_t frames = 0;
};

FrameLog read_frame_log(const std::filesystem::path& path) {
  FrameLog log;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    if (line.rfind("first-frame ", 0) == 0) {
      std::string word;
      long long ms = 0;
      fields >> word >> ms;
      log.first_frame_ms = ms;
      continue;
    }
    long long us = 0;
    int phase = 0;
    int stage = 0;
    if (fields >> us >> phase >> stage) {
      ++log.frames;
      // Installing (2) or Repairing (3), in the Downloading stage (1).
      if ((phase == 2 || phase == 3) && stage == 1) {
        log.download_frames_us.push_back(us);
      }
    }
  }
  return log;
}

std::optional<long long> wait_for_first_frame(const std::filesystem::path& log) {
  for (int i = 0; i < 300; ++i) {
    if (auto first = read_frame_log(log).first_frame_ms) {
      return first;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

long long percentile(std::vector<long long> values, double p) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

// Screenshots until an enabled primary button shows while `ready` holds.
std::optional<Box> wait_for_button(const VirtualDisplay& display, const std::string& window,
                                   const std::filesystem::path& scratch,
                                   const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) {
      if (auto image = screenshot(display, window, scratch)) {
        if (auto box = find_primary_button(*image, 140)) {
          return box;
        }
      }
    }
    std::this_thread::sleep_for(250ms);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  int idle_seconds = 30;
  std::uint64_t download_mib = 256;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--idle-seconds") {
      idle_seconds = std::stoi(argv[i + 1]);
    } else if (option == "--download-mib") {
      download_mib = std::stoull(argv[i + 1]);
    }
  }
  brimhold::testing::TempDir work;
  const auto programs = TestedPrograms::linux_build();
  fmt::print("Publishing a {} MiB release and starting nginx and Xvfb...\n", download_mib);
  ReleaseServer server(programs, work.path(), download_mib << 20);
  VirtualDisplay display;
  if (!display.ready()) {
    fmt::print(stderr, "Xvfb did not start\n");
    return 1;
  }

  // The launcher: check, install (the download is measured), then idle.
  const auto frames = work / "launcher-frames.log";
  const auto home = work / "home";
  RunningProgram launcher = start_launcher(programs, display, server.settings_file(), home, frames);
  const std::string window = find_launcher_window(display);
  const auto first_frame = wait_for_first_frame(frames);
  const auto game = game_folder(programs, home);
  auto button = wait_for_button(
      display, window, work / "shot.ppm",
      [&] { return std::filesystem::exists(game / "latest.json"); }, 60s);
  if (window.empty() || !button) {
    fmt::print(stderr, "the launcher did not offer the install\n");
    return 1;
  }
  display.run("xdotool", {"mousemove", "--window", window, std::to_string(button->centre_x()),
                          std::to_string(button->centre_y()), "click", "1"});
  // Move the pointer away and let the installation run to its end.
  display.run("xdotool", {"mousemove", "--window", window, "450", "10"});
  if (!wait_for_button(
          display, window, work / "shot.ppm",
          [&] { return std::filesystem::exists(game / "current/Brimhold.exe"); }, 600s)) {
    fmt::print(stderr, "the installation did not finish\n");
    return 1;
  }
  std::this_thread::sleep_for(2s);
  fmt::print("Measuring the launcher idle for {} s...\n", idle_seconds);
  const double launcher_idle = idle_cpu_percent(launcher.pid(), idle_seconds);
  const double launcher_memory = peak_memory_mib(launcher.pid());
  const FrameLog log = read_frame_log(frames);
  launcher.stop(SIGTERM);

  // The peer: the toolkit's polling loop on the same display.
  const auto peer_frames = work / "peer-frames.log";
  ProgramOptions peer_options;
  peer_options.program = brimhold::testing::built_program("bench/polling_window");
  peer_options.args = {peer_frames.string()};
  peer_options.env = {{"DISPLAY", display.name()}};
  peer_options.timeout = 600s;
  RunningProgram peer(peer_options);
  const auto peer_first_frame = wait_for_first_frame(peer_frames);
  std::this_thread::sleep_for(2s);
  fmt::print("Measuring the polling peer idle for {} s...\n", idle_seconds);
  const double peer_idle = idle_cpu_percent(peer.pid(), idle_seconds);
  const double peer_memory = peak_memory_mib(peer.pid());
  peer.stop(SIGTERM);

  const auto ratio = [](double ours, double theirs) {
    return theirs > 0 ? fmt::format("{:.3f}", ours / theirs) : std::string("-");
  };
  fmt::print("\n{:<34} {:>14} {:>16} {:>8}\n", "measure", "launcher", "polling peer", "ratio");
  fmt::print("{:<34} {:>13.2f}% {:>15.2f}% {:>8}\n",
             fmt::format("idle CPU over {} s", idle_seconds), launcher_idle, peer_idle,
             ratio(launcher_idle, peer_idle));
  fmt::print("{:<34} {:>12} ms {:>13} ms {:>8}\n", "process start to first frame",
             first_frame.value_or(-1), peer_first_frame.value_or(-1),
             ratio(static_cast<double>(first_frame.value_or(0)),
                   static_cast<double>(peer_first_frame.value_or(0))));
  fmt::print("{:<34} {:>11.1f} MiB {:>12.1f} MiB {:>8}\n", "peak memory (VmHWM)", launcher_memory,
             peer_memory, ratio(launcher_memory, peer_memory));
  fmt::print("\nFrames while the {} MiB download ran: {} (of {} in all)\n", download_mib,
             log.download_frames_us.size(), log.frames);
  fmt::print("  frame time: median {:.2f} ms, 95th percentile {:.2f} ms, max {:.2f} ms\n",
             static_cast<double>(percentile(log.download_frames_us, 0.5)) / 1000,
             static_cast<double>(percentile(log.download_frames_us, 0.95)) / 1000,
             static_cast<double>(percentile(log.download_frames_us, 1.0)) / 1000);
  return 0;
}
