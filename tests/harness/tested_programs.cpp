#include "harness/tested_programs.hpp"

#include "harness/temp_dir.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <stdexcept>

namespace brimhold::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* WINE = "/usr/bin/wine";
constexpr const char* FLOCK = "/usr/bin/flock";
// How long Wine's server stays after its last program has ended, and how often a test makes
// sure it is still there: far apart, so it never ends between two runs.
constexpr const char* SERVER_PERSISTENCE = "-p300";
constexpr auto SERVER_CHECK_INTERVAL = std::chrono::seconds(60);

std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return fs::path(value);
}

// The variables every Wine run gets: its prefix, no debug output, and no offer to install Mono
// or Gecko when the prefix is made.
std::vector<std::pair<std::string, std::string>> wine_environment(const fs::path& prefix) {
  return {{"WINEPREFIX", prefix.string()},
          {"WINEARCH", "win64"},
          {"WINEDEBUG", "-all"},
          {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
}

}  // namespace

TestedPrograms TestedPrograms::linux_build() {
  return TestedPrograms(Kind::Linux, built_program(""));
}

std::optional<TestedPrograms> TestedPrograms::windows_build(std::string& why_not) {
  const auto build = env_path("BRIMHOLD_WINDOWS_BUILD_DIR");
  if (!build) {
    why_not = "BRIMHOLD_WINDOWS_BUILD_DIR names no Windows build";
    return std::nullopt;
  }
  std::error_code error;
  if (!fs::is_regular_file(*build / "bin/brimhold-cli.exe", error)) {
    why_not = "no bin/brimhold-cli.exe in the Windows build " + build->string();
    return std::nullopt;
  }
  if (!fs::exists(WINE, error)) {
    why_not = std::string("Wine is not installed (") + WINE + ")";
    return std::nullopt;
  }
  const fs::path prefix = env_path("WINEPREFIX").value_or(fs::absolute(*build) / "wine");
  // The programs run from the prefix's drive C:, as from a real Windows disk: on drive Z: every
  // path lies below its root, which is itself a link to the Linux root, and the launcher refuses
  // to run an engine below a link. Hard links make the copy instant and the bytes the same.
  fs::create_directories(prefix / "drive_c");
  const fs::path mirror = make_temp_folder_in(prefix / "drive_c", "brimhold-build-");
  fs::copy(*build / "bin", mirror / "bin",
           fs::copy_options::recursive | fs::copy_options::create_hard_links);
  fs::create_directories(mirror / "tests");
  for (const auto& entry : fs::directory_iterator(*build / "tests")) {
    if (entry.path().extension() == ".exe") {
      fs::create_hard_link(entry.path(), mirror / "tests" / entry.path().filename());
    }
  }
  TestedPrograms programs(Kind::Windows, mirror);
  programs.wine_prefix_ = prefix;
  return programs;
}

std::optional<TestedPrograms> tested_programs(TestedPrograms::Kind kind, std::string& why_not) {
  if (kind == TestedPrograms::Kind::Linux) {
    return TestedPrograms::linux_build();
  }
  return TestedPrograms::windows_build(why_not);
}

std::string TestedPrograms::name() const {
  return kind_ == Kind::Linux ? "Linux" : "Windows";
}

void PrintTo(TestedPrograms::Kind kind, std::ostream* out) {
  *out << (kind == TestedPrograms::Kind::Linux ? "Linux" : "Windows");
}

fs::path TestedPrograms::file(const fs::path& relative) const {
  fs::path path = build_ / relative;
  if (kind_ == Kind::Windows && path.extension() != ".exe") {
    path += ".exe";
  }
  return path;
}

fs::path TestedPrograms::demo_game() const {
  const fs::path in_own_folder = file("bin/demo_game/Brimhold.exe");
  std::error_code error;
  return fs::exists(in_own_folder, error) ? in_own_folder : file("bin/Brimhold.exe");
}

std::string TestedPrograms::native(const fs::path& path) const {
  if (kind_ == Kind::Linux) {
    return path.string();
  }
  const fs::path whole = fs::absolute(path).lexically_normal();
  const fs::path on_drive_c = whole.lexically_relative(wine_prefix_ / "drive_c");
  std::string text = !on_drive_c.empty() && *on_drive_c.begin() != ".."
                         ? "C:/" + on_drive_c.string()
                         : "Z:" + whole.string();
  for (char& c : text) {
    c = c == '/' ? '\\' : c;
  }
  return text;
}

fs::path TestedPrograms::game_folders() const {
  if (kind_ == Kind::Linux) {
    return fs::temp_directory_path();
  }
  const fs::path folder = wine_prefix_ / "drive_c" / "brimhold-tests";
  fs::create_directories(folder);
  return folder;
}

// Wine's server must be running before a test starts a program with a pipe for its output:
// a server started by that program would inherit the pipe and hold it open after the program
// ends. It is started here with output of its own (the first time with the prefix, made under
// a lock that other test processes wait for) and stays SERVER_PERSISTENCE after the last
// program; a server that already runs is kept as it is.
void TestedPrograms::keep_wine_server() const {
  static std::mutex mutex;
  static std::optional<std::chrono::steady_clock::time_point> checked;
  const std::scoped_lock lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  if (checked && now - *checked < SERVER_CHECK_INTERVAL) {
    return;
  }
  fs::create_directories(wine_prefix_.parent_path());
  ProgramOptions start;
  start.program = FLOCK;
  // A server that was not running yet gets the prefix's services at once, with this output too
  // (a program's services hold its output open for as long as they run).
  const std::string server = std::string("wineserver ") + SERVER_PERSISTENCE;
  // -o: the lock stays with flock alone, never with the server or services started under it.
  start.args = {"-o", wine_prefix_.string() + ".lock", "sh", "-c",
                "if [ ! -f \"$WINEPREFIX/system.reg\" ]; then " + server +
                    " || true; wineboot --init; fi; if " + server + "; then wine wineboot; fi"};
  start.env = wine_environment(wine_prefix_);
  start.timeout = std::chrono::seconds(300);
  const ProgramRun started = run_program(start);
  if (started.exit_code != 0) {
    throw std::runtime_error("Wine did not start in " + wine_prefix_.string() + ": " + started.err);
  }
  // The prefix's Internet settings as every Wine run of the tests has them (a direct connection:
  // nothing looks for a proxy beyond 127.0.0.0/8).
  ProgramOptions prepare;
  prepare.program = "/bin/bash";
  prepare.args = {std::string(BRIMHOLD_SOURCE_DIR) + "/scripts/wine-run", "--prepare"};
  prepare.env = wine_environment(wine_prefix_);
  prepare.timeout = std::chrono::seconds(300);
  const ProgramRun prepared = run_program(prepare);
  if (prepared.exit_code != 0) {
    throw std::runtime_error("Wine's prefix " + wine_prefix_.string() +
                             " was not prepared: " + prepared.err);
  }
  checked = now;
}

ProgramOptions TestedPrograms::options(const fs::path& relative,
                                       std::vector<std::string> args) const {
  if (kind_ == Kind::Linux) {
    ProgramOptions options;
    options.program = file(relative);
    options.args = std::move(args);
    return options;
  }
  args.insert(args.begin(), file(relative).string());
  return wine_options(std::move(args));
}

ProgramOptions TestedPrograms::wine_options(std::vector<std::string> args) const {
  keep_wine_server();
  ProgramOptions options;
  options.program = WINE;
  options.args = std::move(args);
  options.env = wine_environment(wine_prefix_);
  return options;
}

fs::path TestedPrograms::user_profile() const {
  // The profile is made with the prefix.
  keep_wine_server();
  const fs::path users = wine_prefix_ / "drive_c/users";
  std::error_code error;
  for (const auto& user : fs::directory_iterator(users, error)) {
    if (user.path().filename() != "Public") {
      return user.path();
    }
  }
  return users / "missing";
}

void TestedPrograms::end_wine_server() const {
  for (const char* how : {"-k", "-w"}) {
    ProgramOptions options;
    options.program = "/usr/bin/wineserver";
    options.args = {how};
    options.env = wine_environment(wine_prefix_);
    run_program(options);
  }
}

ProgramRun TestedPrograms::run(const fs::path& relative, std::vector<std::string> args) const {
  return with_plain_lines(run_program(options(relative, std::move(args))));
}

void TestedPrograms::kill_processes_naming(const fs::path& path) const {
  testing::kill_processes_naming_text(native(path));
}

ProgramRun TestedPrograms::with_plain_lines(ProgramRun run) const {
  if (kind_ == Kind::Windows) {
    for (std::string* text : {&run.out, &run.err}) {
      for (std::size_t at = 0; (at = text->find("\r\n", at)) != std::string::npos;) {
        text->erase(at, 1);
      }
    }
  }
  return run;
}

}  // namespace brimhold::testing
