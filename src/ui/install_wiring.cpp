/*
 * Connects the window to the launcher's install, preferences and update functions.
 * launcher_window_setup fills one WindowSetup: an InstallCalls object for the workers, callbacks
 * for loading and saving preferences, the update entries and the publisher's origin and host. A
 * worker first obtains a context from build_context and passes it to the later calls; a started
 * game comes back as a GameSession to wait on. Settings and executable path are copied in, so the
 * callbacks do not depend on the caller's references.
 */
#include "ui/install_wiring.hpp"

#include <utility>

#include "context/launcher_context.hpp"
#include "install/game_launch.hpp"
#include "install/install_release.hpp"
#include "install/installation_state.hpp"
#include "install/release_check.hpp"
#include "platform/folder_chooser.hpp"
#include "platform/path_text.hpp"
#include "prefs/preferences.hpp"
#include "selfupdate/launcher_update_context.hpp"
#include "support/url.hpp"

namespace brimhold::ui {

namespace {

// "https://host" with ":port" when the port is not the scheme's default.
std::string origin_of(const Url& url) {
  std::string origin = url.scheme() + "://" + url.host();
  if (url.port() != 0 && url.port() != 443) {
    origin += ":" + std::to_string(url.port());
  }
  return origin;
}

// The game session of src/install.
class LaunchedGame : public GameSession {
 public:
  explicit LaunchedGame(RunningGame game) : game_(std::move(game)) {}
  Result<platform::ExitStatus> wait() override { return wait_for_exit(game_); }

 private:
  RunningGame game_;
};

// The calls as the launcher makes them, with its build settings.
class LauncherInstallCalls final : public InstallCalls {
 public:
  LauncherInstallCalls(LauncherSettings settings, std::filesystem::path launcher_executable)
      : settings_(std::move(settings)), launcher_executable_(std::move(launcher_executable)) {}

  Result<LauncherContext> build_context(const std::filesystem::path& folder,
                                        std::uint64_t download_limit) override {
    // The limit goes into a copy of the settings, so operations running at the same time on
    // different threads cannot change each other's limit.
    LauncherSettings limited = settings_;
    limited.download_limit = download_limit;
    return build_launcher_context(platform::path_text(folder), limited, launcher_executable_);
  }
  Result<Release> check_for_release(const LauncherContext& context) override {
    // The namespace is spelled out because the plain name would find this member and call itself
    // without end; the same holds for the other forwarded calls.
    return brimhold::check_for_release(context);
  }
  Result<InstallationState> read_installation_state(const LauncherContext& context) override {
    return brimhold::read_installation_state(context);
  }
  Status install_release(const LauncherContext& context, const std::string& envelope_bytes,
                         const ProgressSink& sink, bool repair) override {
    return brimhold::install_release(context, envelope_bytes, sink, repair);
  }
  Result<std::unique_ptr<GameSession>> launch_game(const LauncherContext& context) override {
    auto game = brimhold::launch_game(context);
    if (!game) {
      return fail(std::move(game.error()));
    }
    // The running game moves into the session, which the caller then owns and must keep until wait
    // returns.
    return std::make_unique<LaunchedGame>(std::move(*game));
  }
  Result<std::optional<std::filesystem::path>> choose_folder(
      const std::optional<std::filesystem::path>& start) override {
    return platform::choose_folder(FOLDER_DIALOG_TITLE, start);
  }

 private:
  const LauncherSettings settings_;
  const std::filesystem::path launcher_executable_;
};

}  // namespace

WindowSetup launcher_window_setup(const LauncherSettings& settings,
                                  const std::filesystem::path& launcher_executable) {
  WindowSetup setup;
  setup.install = std::make_unique<LauncherInstallCalls>(settings, launcher_executable);
  setup.load_preferences = [] {
    auto preferences = load_launcher_preferences();
    if (!preferences) {
      // A failed load still yields a choice: no folder, plus the error text for the screen.
      return PreferencesChoice{std::nullopt, preferences.error().text()};
    }
    return PreferencesChoice{std::move(preferences->install_directory), std::nullopt,
                             preferences->download_limit_mib};
  };
  setup.save_preferences = [](const LauncherPreferences& preferences) {
    return save_preferences(preferences);
  };
  set_launcher_updates(setup, settings, launcher_executable);
  // A feed address that does not parse leaves origin and host as WindowSetup initialises them;
  // setup still succeeds.
  if (auto feed = Url::parse_absolute(settings.release_feed_url)) {
    setup.publisher_origin = origin_of(*feed);
    setup.publisher_host = feed->host();
  }
  return setup;
}

void set_launcher_updates(WindowSetup& setup, const LauncherSettings& settings,
                          const std::filesystem::path& launcher_executable) {
  // Built on demand, so a missing update folder becomes this call's error rather than a failure of
  // the window setup. The captures are copies because the callback outlives this function.
  setup.launcher_update = [settings, launcher_executable]() -> Result<LauncherUpdateContext> {
    auto folder = default_launcher_update_folder();
    if (!folder) {
      return fail(std::move(folder.error()));
    }
    return build_launcher_update_context(settings, launcher_executable,
                                         std::string(own_launcher_version()), *folder);
  };
  setup.launcher_installation = platform::launcher_installation(launcher_executable);
}

}  // namespace brimhold::ui
