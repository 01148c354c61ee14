// The Windows setup made by scripts/package-windows from the Windows build, signed with a
// certificate made here, installed, upgraded and removed under Wine, driven from Linux.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/program_runner.hpp"
#include "harness/temp_dir.hpp"
#include "harness/tested_programs.hpp"
#include "window_harness.hpp"

namespace brimhold::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* UNINSTALL_KEY =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BrimholdLauncher";

// Where `program` is on PATH; empty when it is not.
std::string found_on_path(const std::string& program) {
  ProgramOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "command -v " + program};
  const ProgramRun found = run_program(options);
  return found.exit_code == 0 ? found.out.substr(0, found.out.find('\n')) : std::string();
}

// Runs a Linux program on PATH to its end.
ProgramRun run(const std::string& program, std::vector<std::string> args,
               const fs::path& cwd = {}) {
  ProgramOptions options;
  options.program = found_on_path(program);
  options.args = std::move(args);
  options.cwd = cwd;
  options.timeout = 600s;
  return run_program(options);
}

// A code-signing certificate and its PKCS#12 file, whose password is in a file of its own.
struct SigningCertificate {
  explicit SigningCertificate(const fs::path& dir)
      : certificate(dir / "cert.pem"), pfx(dir / "cert.pfx"), password(dir / "password.txt") {
    // A password made for this run only.
    std::random_device random;
    std::string made_password;
    for (int i = 0; i < 4; ++i) {
      made_password += std::to_string(random());
    }
    write_file(password, made_password + "\n");
    const ProgramRun made =
        run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=Brimhold Test Publisher", "-addext", "extendedKeyUsage=codeSigning",
                        "-keyout", (dir / "key.pem").string(), "-out", certificate.string()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    const ProgramRun packed =
        run("openssl",
            {"pkcs12", "-export", "-inkey", (dir / "key.pem").string(), "-in", certificate.string(),
             "-out", pfx.string(), "-passout", "file:" + password.string()});
    EXPECT_EQ(packed.exit_code, 0) << packed.err;
  }
  fs::path certificate;
  fs::path pfx;
  fs::path password;
};

class WindowsSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("BRIMHOLD_WINDOWS_BUILD_DIR") == nullptr) {
      GTEST_SKIP() << "BRIMHOLD_WINDOWS_BUILD_DIR names no Windows build";
    }
    // A new Wine prefix, a new Windows user, whose Wine starts with a display of its own, so that
    // the installed launcher can show its window.
    display_.emplace();
    if (!display_->ready()) {
      GTEST_SKIP() << display_->failure();
    }
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    ::setenv("WINEPREFIX", (dir_ / "prefix").c_str(), 1);
    std::string why_not;
    programs_ = TestedPrograms::windows_build(why_not);
    if (!programs_) {
      GTEST_SKIP() << why_not;
    }
    for (const char* tool : {"makensis", "osslsigncode", "openssl"}) {
      if (found_on_path(tool).empty()) {
        GTEST_SKIP() << tool << " is not installed (bash scripts/setup windows)";
      }
    }
  }

  // The prefix's Wine server goes with it.
  void TearDown() override {
    if (programs_) {
      programs_->end_wine_server();
    }
  }

  // A Windows program run under Wine: `program` as Wine reads it, then its arguments.
  ProgramRun wine(std::vector<std::string> args) const {
    ProgramOptions options = programs_->wine_options(std::move(args));
    options.timeout = 120s;
    return programs_->with_plain_lines(run_program(options));
  }

  // The setup's folder in the user's programs.
  fs::path installed() const {
    return programs_->user_profile() / "AppData/Local/Programs/Brimhold Launcher";
  }
  fs::path shortcut() const {
    return programs_->user_profile() /
           "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Brimhold Launcher.lnk";
  }
  bool listed_as_installed() const { return wine({"reg", "query", UNINSTALL_KEY}).exit_code == 0; }

  TempDir dir_;
  std::optional<ui::testing::VirtualDisplay> display_;
  std::optional<TestedPrograms> programs_;
};

TEST_F(WindowsSetupTest, SignedSetupInstallsUpgradesAndUninstallsExactlyItsOwnFiles) {
  TempDir& dir = dir_;
  const SigningCertificate certificate(dir.path());
  const ProgramRun packed =
      run("bash",
          {(fs::path(BRIMHOLD_SOURCE_DIR) / "scripts/package-windows").string(),
           std::getenv("BRIMHOLD_WINDOWS_BUILD_DIR"), "--out", (dir / "out").string(), "--sign-pfx",
           certificate.pfx.string(), "--sign-password-file", certificate.password.string()});
  ASSERT_EQ(packed.exit_code, 0) << packed.out << packed.err;
  const fs::path setup = dir / "out/BrimholdLauncherSetup.exe";
  EXPECT_EQ(packed.out.find("unsigned"), std::string::npos);

  // Every program, inside the zip and the setup, carries a signature the certificate verifies.
  const fs::path unpacked = dir / "zip";
  fs::create_directories(unpacked);
  ASSERT_EQ(run("cmake",
                {"-E", "tar", "xf", (dir / "out/BrimholdLauncher-0.1.4-windows-x64.zip").string()},
                unpacked)
                .exit_code,
            0);
  const auto verify = [&](const fs::path& file) {
    return run("osslsigncode",
               {"verify", "-CAfile", certificate.certificate.string(), "-in", file.string()});
  };
  for (const fs::path& file :
       {setup, unpacked / "brimhold-launcher.exe", unpacked / "tools/butler.exe"}) {
    const ProgramRun verified = verify(file);
    EXPECT_EQ(verified.exit_code, 0) << file << "\n" << verified.out << verified.err;
  }

  // The silent install: the files, the shortcut, the entry in the list of installed programs,
  // a signed uninstaller, and a launcher that starts from there and trusts its engine.
  const ProgramRun install = wine({programs_->native(setup), "/S"});
  ASSERT_EQ(install.exit_code, 0) << install.err;
  for (const char* file : {"brimhold-launcher.exe", "tools/butler.exe", "uninstall.exe",
                           "licenses/IBMPlexSans-OFL.txt", "licenses/ChakraPetch-OFL.txt",
                           "licenses/LICENSE-lucide.txt"}) {
    EXPECT_TRUE(fs::is_regular_file(installed() / file)) << file;
  }
  EXPECT_TRUE(fs::is_regular_file(shortcut()));
  EXPECT_TRUE(listed_as_installed());
  EXPECT_EQ(verify(installed() / "uninstall.exe").exit_code, 0);
  const ProgramRun first_start = wine(
      {programs_->native(installed() / "brimhold-launcher.exe"), "--installer-step=installed"});
  EXPECT_EQ(first_start.exit_code, 0) << first_start.err;

  // An upgrade while the launcher runs stops and says so; once it is closed, it goes through.
  {
    RunningProgram launcher(
        programs_->wine_options({programs_->native(installed() / "brimhold-launcher.exe")}));
    ASSERT_FALSE(ui::testing::find_launcher_window(*display_).empty())
        << "the installed launcher showed no window";
    EXPECT_EQ(wine({programs_->native(setup), "/S"}).exit_code, 2);
    EXPECT_TRUE(fs::is_regular_file(installed() / "brimhold-launcher.exe"));
  }
  programs_->kill_processes_naming(installed() / "brimhold-launcher.exe");
  EXPECT_EQ(wine({programs_->native(setup), "/S"}).exit_code, 0);

  // Another program holding only the update engine open. As a scanner holds it (others may read
  // and write it, not delete it), the upgrade writes over it and goes through. As a running
  // program's file is held (others may only read it), the upgrade stops before it has replaced
  // anything, with exit code 2, and goes through once the engine is free.
  const fs::path engine = installed() / "tools/butler.exe";
  const std::string engine_bytes = read_file(engine);
  const std::string before = "the launcher before the upgrade";
  struct Hold {
    const char* sharing;
    int exit_code;
    bool upgraded;
  };
  for (const Hold& hold : {Hold{"no-share-delete", 0, true}, Hold{"share-read", 2, false}}) {
    SCOPED_TRACE(hold.sharing);
    write_file(installed() / "brimhold-launcher.exe", before);
    RunningProgram holder(
        programs_->wine_options({programs_->native(programs_->file("tests/file_holder.exe")),
                                 programs_->native(engine), hold.sharing, "120000"}));
    ASSERT_TRUE(holder.wait_for_output("held", 60s)) << "the engine was not held";
    EXPECT_EQ(wine({programs_->native(setup), "/S"}).exit_code, hold.exit_code);
    EXPECT_EQ(read_file(installed() / "brimhold-launcher.exe") != before, hold.upgraded);
    EXPECT_EQ(read_file(engine), engine_bytes);
    holder.stop();
  }
  EXPECT_EQ(wine({programs_->native(setup), "/S"}).exit_code, 0);
  EXPECT_NE(read_file(installed() / "brimhold-launcher.exe"), before);

  // The uninstaller removes what the setup put there, and only that: a game folder the player
  // chose inside the program's folder stays.
  write_file(installed() / "Games/current/Brimhold.exe", "the player's game");
  EXPECT_EQ(wine({programs_->native(installed() / "uninstall.exe"), "/S"}).exit_code, 0);
  // The uninstaller finishes from a copy of itself, after the call returned; removing its entry
  // in the list of installed programs is its last step.
  for (int i = 0; i < 100 && (fs::exists(installed() / "uninstall.exe") || listed_as_installed());
       ++i) {
    std::this_thread::sleep_for(300ms);
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(installed())) {
    left.push_back(fs::relative(entry.path(), installed()).generic_string());
  }
  std::ranges::sort(left);
  EXPECT_EQ(left,
            (std::vector<std::string>{"Games", "Games/current", "Games/current/Brimhold.exe"}));
  EXPECT_FALSE(fs::exists(shortcut()));
  EXPECT_FALSE(listed_as_installed());
}

// The Windows launcher updating itself: a launcher installed by the packed setup finds a newer
// launcher release on nginx, downloads and checks its setup, and on "Restart to update" runs it
// silently and ends; the setup waits for it, installs, and starts the new launcher, whose window
// shows.
TEST_F(WindowsSetupTest, LauncherUpdateRunsTheCheckedSetupWhichStartsTheNewLauncher) {
  TempDir& dir = dir_;
  ui::testing::ReleaseServer server(*programs_, dir.path(), 1 << 20);
  const ProgramRun packed =
      run("bash", {(fs::path(BRIMHOLD_SOURCE_DIR) / "scripts/package-windows").string(),
                   std::getenv("BRIMHOLD_WINDOWS_BUILD_DIR"), "--out", (dir / "out").string()});
  ASSERT_EQ(packed.exit_code, 0) << packed.out << packed.err;
  const fs::path setup = dir / "out/BrimholdLauncherSetup.exe";

  // Launcher 0.1.4 as the setup installs it; in its place the same window reading the test's
  // release settings (the shipped one has its settings compiled in).
  ASSERT_EQ(wine({programs_->native(setup), "/S"}).exit_code, 0);
  const fs::path program = installed() / "brimhold-launcher.exe";
  const std::string shipped = read_file(program);
  fs::copy_file(programs_->file("tests/launcher_under_test"), program,
                fs::copy_options::overwrite_existing);

  // Launcher 0.1.5 published beside the game's feed, its setup the packed one.
  write_file(dir / "launcher.tar.gz", "an archive");
  const ProgramRun published =
      run_program(built_program("bin/brimhold-publish"), dir.path(),
                  {"launcher-release", "--key", "keys/publisher.key", "--version", "0.1.5",
                   "--sequence", "1", "--windows-setup", setup.string(), "--linux-archive",
                   (dir / "launcher.tar.gz").string(), "--out", "content"});
  ASSERT_EQ(published.exit_code, 0) << published.out << published.err;

  ProgramOptions options = programs_->wine_options(
      {programs_->native(program), programs_->native(server.settings_file())});
  options.timeout = 600s;
  RunningProgram running(options);
  const std::string window = ui::testing::find_launcher_window(*display_);
  ASSERT_FALSE(window.empty()) << "the installed launcher showed no window";
  const auto ready = ui::testing::wait_for_launcher_update_ready(
      *display_, window, dir / "launcher-update-windows.ppm", 120s);
  ASSERT_TRUE(ready) << "no \"Launcher 0.1.5 is ready\" line in the footer";

  // "Restart to update"; then the old window goes, the setup runs, and a new launcher's window
  // shows.
  const ui::testing::Box button = ui::testing::launcher_update_button(*ready);
  const auto click_start = std::chrono::steady_clock::now();
  const ProgramRun clicked =
      display_->run("xdotool", {"mousemove", "--window", window, std::to_string(button.centre_x()),
                                std::to_string(button.centre_y()), "click", "1"});
  ASSERT_EQ(clicked.exit_code, 0) << clicked.err;
  const std::string new_window =
      ui::testing::wait_for_another_launcher_window(*display_, window, 120s);
  const auto took = std::chrono::steady_clock::now() - click_start;
  ASSERT_FALSE(new_window.empty()) << "no new launcher window after the restart";
  EXPECT_EQ(running.wait().exit_code, 0) << "the old launcher ended by itself";
  EXPECT_EQ(read_file(program), shipped) << "the setup put the launcher it carries in place";
  std::cout << "restart click to the new launcher's window: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  programs_->kill_processes_naming(program);
}

// The value of the uninstall entry's `name` as `reg query` prints it; empty when it has none.
std::string entry_value(const ProgramRun& query, const std::string& name) {
  const std::size_t at = query.out.find(name);
  if (at == std::string::npos) {
    return {};
  }
  const std::size_t type_end = query.out.find_first_of(' ', query.out.find("REG_", at));
  const std::size_t start = query.out.find_first_not_of(' ', type_end);
  return query.out.substr(start, query.out.find_first_of("\r\n", start) - start);
}

TEST_F(WindowsSetupTest, UninstallKeepsTheGameUnlessThePlayerAsksAndTheLauncherRemovesIt) {
  TempDir& dir = dir_;
  const ProgramRun packed =
      run("bash", {(fs::path(BRIMHOLD_SOURCE_DIR) / "scripts/package-windows").string(),
                   std::getenv("BRIMHOLD_WINDOWS_BUILD_DIR"), "--out", (dir / "out").string()});
  ASSERT_EQ(packed.exit_code, 0) << packed.out << packed.err;
  const std::string setup = programs_->native(dir / "out/BrimholdLauncherSetup.exe");
  const std::string uninstaller = programs_->native(installed() / "uninstall.exe");
  const auto uninstall = [&](std::vector<std::string> args) {
    args.insert(args.begin(), uninstaller);
    EXPECT_EQ(wine(args).exit_code, 0);
    // The uninstaller hands over to a copy of itself and returns at once; the copy removes the
    // entry last. It starts the launcher three times, which under Wine on a loaded machine of two
    // cores can take most of a minute.
    for (int i = 0; i < 400 && listed_as_installed(); ++i) {
      std::this_thread::sleep_for(300ms);
    }
  };

  ASSERT_EQ(wine({setup, "/S"}).exit_code, 0);
  // The entry says how much is installed and where the game and the preferences live; a silent
  // setup makes no desktop shortcut.
  const ProgramRun entry = wine({"reg", "query", UNINSTALL_KEY});
  ASSERT_EQ(entry.exit_code, 0) << entry.err;
  const std::string size = entry_value(entry, "EstimatedSize");
  ASSERT_TRUE(size.starts_with("0x")) << entry.out;
  const unsigned long kib = std::stoul(size.substr(2), nullptr, 16);
  const auto launcher_kib = fs::file_size(installed() / "brimhold-launcher.exe") / 1024;
  EXPECT_GE(kib, launcher_kib) << entry.out;
  EXPECT_LT(kib, 4 * (launcher_kib + fs::file_size(installed() / "tools/butler.exe") / 1024));
  const std::string comments = entry_value(entry, "Comments");
  EXPECT_NE(comments.find("\\Brimhold\\Brimhold\\data\\game"), std::string::npos) << comments;
  EXPECT_NE(comments.find("\\Brimhold\\BrimholdLauncher\\config\\preferences.json"),
            std::string::npos)
      << comments;
  EXPECT_FALSE(fs::exists(programs_->user_profile() / "Desktop/Brimhold Launcher.lnk"))
      << "the desktop shortcut is the player's choice on the last page";

  // A managed installation in the launcher's (default) game folder, and a folder of the player's.
  const fs::path game = programs_->user_profile() / "AppData/Local/Brimhold/Brimhold/data/game";
  write_file(game / ".brimhold-install-v1", "Brimhold managed game installation, format 1\n");
  write_file(game / "current/Brimhold.exe", "the game");
  write_file(game / "latest.json", "{}");
  // (In the prefix's own folders: Wine links Documents and Desktop to the Linux home.)
  const fs::path own = programs_->user_profile() / "AppData/Local/Brimhold/saves/save.dat";
  write_file(own, "the player's");

  // The launcher names the folder the uninstaller asks about.
  const ProgramRun folder = wine(
      {programs_->native(installed() / "brimhold-launcher.exe"), "--installer-step=game-folder"});
  EXPECT_EQ(folder.exit_code, 0) << folder.err;
  EXPECT_NE(folder.out.find("\\AppData\\Local\\Brimhold\\Brimhold\\data\\game"), std::string::npos)
      << folder.out;

  // A silent uninstall keeps the game.
  uninstall({"/S"});
  EXPECT_FALSE(listed_as_installed());
  EXPECT_TRUE(fs::is_regular_file(game / "current/Brimhold.exe"));
  EXPECT_TRUE(fs::is_regular_file(game / ".brimhold-install-v1"));

  // Asked to, the launcher removes the managed installation, and nothing else.
  ASSERT_EQ(wine({setup, "/S"}).exit_code, 0);
  uninstall({"/S", "/REMOVEGAME"});
  EXPECT_FALSE(listed_as_installed());
  EXPECT_FALSE(fs::exists(game));
  EXPECT_TRUE(fs::exists(game.parent_path()));
  EXPECT_TRUE(fs::is_regular_file(own));

  // A folder that is not a managed installation is never removed, even when asked.
  write_file(game / "current/Brimhold.exe", "not the launcher's");
  ASSERT_EQ(wine({setup, "/S"}).exit_code, 0);
  uninstall({"/S", "/REMOVEGAME"});
  EXPECT_TRUE(fs::is_regular_file(game / "current/Brimhold.exe"));
}

}  // namespace
}  // namespace brimhold::testing
