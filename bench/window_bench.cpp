// The launcher window's costs under Xvfb, against the toolkit's usual polling loop as the peer:
// idle CPU over a stretch of seconds, the time each frame takes while a download runs, the time
// from process start to the first frame, and peak memory. With --windows-build, the Windows
// launcher of that build is measured the same way under Wine, in a prefix of its own, beside them
// (informative: Wine's software OpenGL is no graphics card).
//
//   window_bench [--idle-seconds N] [--download-mib M] [--windows-build DIR]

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

#include "harness/program_runner.hpp"
#include "harness/temp_dir.hpp"
#include "ui/window_harness.hpp"

namespace {

using namespace std::chrono_literals;
using namespace brimhold::ui::testing;
using brimhold::testing::ProgramOptions;

// User plus system CPU time of a process so far, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name sits in parentheses and may itself hold spaces or brackets, so the search is
  // for the last ')'. Two characters further on starts field 3, the process state.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  // Reads and drops fields 3 to 13, eleven in all, which leaves the stream at field 14, the user
  // time, with the system time right after it.
  for (int i = 3; i < 14 && fields >> field; ++i) {
  }
  long long user = 0;
  long long system = 0;
  fields >> user >> system;
  // Both times are in clock ticks: at 100 ticks a second, 200 user and 50 system ticks give 2.5
  // seconds.
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Peak resident memory in MiB.
double peak_memory_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      // The line gives kibibytes after some blanks. The conversion skips the blanks and stops
      // before the unit, so "VmHWM: 20480 kB" gives 20.0.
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
  // Divides by the time that really passed, because a sleep may last longer than it was asked to.
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // 0.3 s of CPU time over 30 s gives 1 per cent. A process with several busy threads can go above
  // 100.
  return (cpu_seconds(pid) - before) / elapsed * 100;
}

// What a frame log held when it was read. The download times are in microseconds and cover a
// subset of the frames counted; the first-frame line is not counted among them.
struct FrameLog {
  std::optional<long long> first_frame_ms;
  std::vector<long long> download_frames_us;
  std::size_t frames = 0;
};

// Reads the whole log from its start on each call, so it can be polled while the program is still
// writing. A file that does not exist yet gives an empty result, and lines that are not three
// numbers are skipped.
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
    // A frame line holds its time, phase and stage. "16700 2 1" counts as a frame and as a
    // download frame, "16700 2 0" only as a frame.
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

// The first frame's time as the program logged it, and as seen from here since `started`.
struct FirstFrame {
  // The two times differ in where they are taken: the first is the number the program wrote
  // itself, the second also includes the spawn and up to about one polling pause of the waiting
  // loop.
  std::optional<long long> logged_ms;
  std::optional<long long> seen_ms;
};

FirstFrame wait_for_first_frame(const std::filesystem::path& log,
                                std::chrono::steady_clock::time_point started) {
  // 3000 rounds with a 10 ms pause give the program at least 30 seconds. After that both times
  // stay empty, which the table shows as -1.
  for (int i = 0; i < 3000; ++i) {
    if (auto first = read_frame_log(log).first_frame_ms) {
      const auto seen = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      return {first, seen.count()};
    }
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

// Takes its own copy of the values, so sorting leaves the caller's log in frame order. The
// fraction p must lie between 0 and 1.
long long percentile(std::vector<long long> values, double p) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  // Rounds down to an existing value instead of interpolating. With ten values, 0.95 gives 8.55
  // and so index 8, the second largest; 1.0 gives index 9, the maximum.
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

// Screenshots until an enabled primary button shows while `ready` holds.
std::optional<Box> wait_for_button(const VirtualDisplay& display, const std::string& window,
                                   const std::filesystem::path& scratch,
                                   const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // The condition is asked before the screenshot, so a button that shows too early is not
    // accepted and no picture is taken in vain. The limit is checked only between rounds, so the
    // last round may run past it.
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

// What one launcher cost: check, install (the download's frames), then idle.
struct LauncherFigures {
  FirstFrame first_frame;
  double idle_cpu = 0;
  double memory_mib = 0;
  // Left empty for the polling peer, whose log has only the first-frame line.
  FrameLog log;
};

// Runs one launcher from its start through an installation to an idle stretch. Returns nothing if
// the install button or the finished installation does not show up in time, since the later
// figures would then mean nothing.
std::optional<LauncherFigures> measure_launcher(const TestedPrograms& programs,
                                                const VirtualDisplay& display,
                                                const std::filesystem::path& work,
                                                std::uint64_t download_mib, int idle_seconds) {
  std::filesystem::create_directories(work);
  fmt::print("{}: publishing a {} MiB release and starting nginx...\n", programs.name(),
             download_mib);
  // The shift turns MiB into bytes: 256 becomes 268435456. The server is declared before the
  // launcher, so it is destroyed after it and outlives the download.
  ReleaseServer server(programs, work, download_mib << 20);
  const auto frames = work / "launcher-frames.log";
  const auto home = work / "home";
  if (programs.kind() == TestedPrograms::Kind::Windows) {
    // The prefix is made, and its server started, before the clock starts.
    (void)programs.user_profile();
  }
  // Taken before the spawn, so that the time seen from outside includes starting the process.
  const auto started = std::chrono::steady_clock::now();
  RunningProgram launcher = start_launcher(programs, display, server.settings_file(), home, frames);
  LauncherFigures figures;
  // Seen as the peer's is: the window search below polls at its own pace, half a second apart.
  figures.first_frame = wait_for_first_frame(frames, started);
  const std::string window = find_launcher_window(display);
  const auto game = game_folder(programs, home);
  auto button = wait_for_button(
      display, window, work / "shot.ppm",
      [&] { return std::filesystem::exists(game / "latest.json"); }, 60s);
  if (window.empty() || !button) {
    fmt::print(stderr, "{}: the launcher did not offer the install\n", programs.name());
    return std::nullopt;
  }
  // The button was found in a picture of the window, so its centre is given to xdotool relative to
  // that window, not to the screen.
  display.run("xdotool", {"mousemove", "--window", window, std::to_string(button->centre_x()),
                          std::to_string(button->centre_y()), "click", "1"});
  // Move the pointer away and let the installation run to its end.
  display.run("xdotool", {"mousemove", "--window", window, "450", "10"});
  // Only the button's return matters here, not its position. The executable must be in place too.
  if (!wait_for_button(
          display, window, work / "shot.ppm",
          [&] { return std::filesystem::exists(game / "current/Brimhold.exe"); }, 600s)) {
    fmt::print(stderr, "{}: the installation did not finish\n", programs.name());
    return std::nullopt;
  }
  // Lets the work at the end of the installation settle, so that it does not count as idle CPU.
  std::this_thread::sleep_for(2s);
  fmt::print("{}: measuring the launcher idle for {} s...\n", programs.name(), idle_seconds);
  figures.idle_cpu = idle_cpu_percent(launcher.pid(), idle_seconds);
  // The peak covers the process's whole life, installation included. It has to be read before the
  // stop below, while the process still has its entry in /proc.
  figures.memory_mib = peak_memory_mib(launcher.pid());
  figures.log = read_frame_log(frames);
  launcher.stop(SIGTERM);
  return figures;
}

// The peer: the toolkit's polling loop on the same display.
LauncherFigures measure_polling_peer(const VirtualDisplay& display,
                                     const std::filesystem::path& work, int idle_seconds) {
  const auto peer_frames = work / "peer-frames.log";
  ProgramOptions peer_options;
  peer_options.program = brimhold::testing::built_program("bench/polling_window");
  // The peer takes the path of its log as its first argument and writes its first-frame line
  // there.
  peer_options.args = {peer_frames.string()};
  peer_options.env = {{"DISPLAY", display.name()}};
  peer_options.timeout = 600s;
  const auto started = std::chrono::steady_clock::now();
  RunningProgram peer(peer_options);
  LauncherFigures figures;
  figures.first_frame = wait_for_first_frame(peer_frames, started);
  std::this_thread::sleep_for(2s);
  fmt::print("Measuring the polling peer idle for {} s...\n", idle_seconds);
  figures.idle_cpu = idle_cpu_percent(peer.pid(), idle_seconds);
  figures.memory_mib = peak_memory_mib(peer.pid());
  peer.stop(SIGTERM);
  return figures;
}

// Gives a dash when there is nothing to divide by: a peer that used no measurable CPU time, or a
// missing time passed as -1. Otherwise 0.5 against 2 gives "0.250".
std::string ratio(double ours, double theirs) {
  return theirs > 0 ? fmt::format("{:.3f}", ours / theirs) : std::string("-");
}

void print_download_frames(const std::string& name, const FrameLog& log,
                           std::uint64_t download_mib) {
  fmt::print("\n{}: frames while the {} MiB download ran: {} (of {} in all)\n", name, download_mib,
             log.download_frames_us.size(), log.frames);
  // The log is in microseconds, hence the division by 1000. With no download frames all three
  // figures print as 0.00.
  fmt::print("  frame time: median {:.2f} ms, 95th percentile {:.2f} ms, max {:.2f} ms\n",
             static_cast<double>(percentile(log.download_frames_us, 0.5)) / 1000,
             static_cast<double>(percentile(log.download_frames_us, 0.95)) / 1000,
             static_cast<double>(percentile(log.download_frames_us, 1.0)) / 1000);
}

}  // namespace

int main(int argc, char** argv) {
  int idle_seconds = 30;
  std::uint64_t download_mib = 256;
  std::optional<std::string> windows_build;
  // Options come in pairs of name and value. A last name without a value is not looked at, and an
  // unknown name is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--idle-seconds") {
      idle_seconds = std::stoi(argv[i + 1]);
    } else if (option == "--download-mib") {
      download_mib = std::stoull(argv[i + 1]);
    } else if (option == "--windows-build") {
      windows_build = argv[i + 1];
    }
  }
  brimhold::testing::TempDir work;
  VirtualDisplay display;
  if (!display.ready()) {
    fmt::print(stderr, "Xvfb did not start\n");
    return 1;
  }
  // The programs are measured one after another, each stopped before the next starts, so they do
  // not compete for the processor.
  const auto linux_figures = measure_launcher(TestedPrograms::linux_build(), display,
                                              work / "linux", download_mib, idle_seconds);
  if (!linux_figures) {
    return 1;
  }
  const LauncherFigures peer = measure_polling_peer(display, work.path(), idle_seconds);

  // Stays empty without a Windows build, and the table then has no Wine column. The environment is
  // changed only after the other two measurements, so their programs do not inherit it.
  std::optional<LauncherFigures> windows_figures;
  if (windows_build) {
    // The Windows launcher in a new prefix of its own, which draws on this display.
    ::setenv("BRIMHOLD_WINDOWS_BUILD_DIR", windows_build->c_str(), 1);
    ::setenv("WINEPREFIX", (work / "prefix").c_str(), 1);
    ::setenv("DISPLAY", display.name().c_str(), 1);
    std::string why_not;
    const auto windows = TestedPrograms::windows_build(why_not);
    if (!windows) {
      fmt::print(stderr, "no Windows launcher: {}\n", why_not);
      return 1;
    }
    windows_figures =
        measure_launcher(*windows, display, work / "windows", download_mib, idle_seconds);
    // Comes before the check of the result, so that the Wine server is ended after a failed
    // measurement too.
    windows->end_wine_server();
    if (!windows_figures) {
      return 1;
    }
  }

  // Each table line starts with its line break instead of ending with one, so the optional Wine
  // column can still be added to the same line.
  fmt::print("\n{:<38} {:>12} {:>14} {:>8}", "measure", "launcher", "polling peer", "ratio");
  if (windows_figures) {
    fmt::print(" {:>16}", "Windows (Wine)");
  }
  const auto print_row = [&](const std::string& name, const std::string& unit, double ours,
                             double theirs, std::optional<double> wine) {
    fmt::print("\n{:<38} {:>9.2f}{:<3} {:>11.2f}{:<3} {:>8}", name, ours, unit, theirs, unit,
               ratio(ours, theirs));
    if (wine) {
      fmt::print(" {:>13.2f}{:<3}", *wine, unit);
    }
  };
  // Applies the given choice to the Windows figures, or passes on an empty value that makes the
  // row leave its last column out.
  const auto of_windows = [&](auto pick) -> std::optional<double> {
    return windows_figures ? std::optional<double>(pick(*windows_figures)) : std::nullopt;
  };
  print_row(fmt::format("idle CPU over {} s", idle_seconds), " %", linux_figures->idle_cpu,
            peer.idle_cpu, of_windows([](const auto& f) { return f.idle_cpu; }));
  const auto ms = [](std::optional<long long> value) {
    return static_cast<double>(value.value_or(-1));
  };
  print_row("process start to first frame (logged)", " ms",
            ms(linux_figures->first_frame.logged_ms), ms(peer.first_frame.logged_ms),
            of_windows([&](const auto& f) { return ms(f.first_frame.logged_ms); }));
  print_row("spawn to first frame (seen outside)", " ms", ms(linux_figures->first_frame.seen_ms),
            ms(peer.first_frame.seen_ms),
            of_windows([&](const auto& f) { return ms(f.first_frame.seen_ms); }));
  print_row("peak memory (VmHWM)", " MiB", linux_figures->memory_mib, peer.memory_mib,
            of_windows([](const auto& f) { return f.memory_mib; }));
  fmt::print("\n");
  print_download_frames("Linux launcher", linux_figures->log, download_mib);
  if (windows_figures) {
    print_download_frames("Windows launcher under Wine", windows_figures->log, download_mib);
  }
  return 0;
}
