/*
 * Builds the window's setup around EngineCalls, a set of callbacks that forward to the install
 * functions. engine_calls fills the callbacks, and launcher_window_setup adds preferences handling
 * and the publisher's site. Control runs from a context made by build_context into the check,
 * state, install and launch callbacks, which take that context as their argument. Only
 * build_context carries captured data; the other callbacks hold no state.
 */
#include "ui/installation_engine.hpp"

#include <utility>

#include "context/launcher_context.hpp"
#include "install/game_launch.hpp"
#include "install/install_release.hpp"
#include "install/installation_state.hpp"
#include "install/release_check.hpp"
#include "platform/folder_chooser.hpp"
#include "platform/path_text.hpp"
#include "prefs/preferences.hpp"
#include "support/url.hpp"

namespace brimhold::ui {

namespace {

// "https://host" with ":port" when the port is not the scheme's default.
std::string origin_of(const Url& url) {
  // The port is added only when it is neither 0 nor 443: port 8080 appends ":8080", port 443
  // appends nothing.
  std::string origin = url.scheme() + "://" + url.host();
  if (url.port() != 0 && url.port() != 443) {
    origin += ":" + std::to_string(url.port());
  }
  return origin;
}

// The game session of the installation engine.
class LaunchedGame : public GameSession {
 public:
  explicit LaunchedGame(RunningGame game) : game_(std::move(game)) {}
  Result<platform::ExitStatus> wait() override { return wait_for_exit(game_); }

 private:
  // Held by value, so the session keeps the game's handle for as long as the session itself lives.
  RunningGame game_;
};

EngineCalls engine_calls(const LauncherSettings& settings,
                         const std::filesystem::path& launcher_executable) {
  EngineCalls engine;
  // Settings and path are captured by copy, since the callback is used after the references passed
  // to engine_calls may be gone.
  engine.build_context = [settings, launcher_executable](const std::filesystem::path& folder,
                                                         std::uint64_t download_limit) {
    // The captured settings are const inside the lambda, so the limit is set on a fresh copy and
    // applies to this one context.
    LauncherSettings limited = settings;
    limited.download_limit = download_limit;
    return build_launcher_context(platform::path_text(folder), limited, launcher_executable);
  };
  engine.check_for_release = [](const LauncherContext& context) {
    return check_for_release(context);
  };
  engine.read_installation_state = [](const LauncherContext& context) {
    return read_installation_state(context);
  };
  engine.install_release = [](const LauncherContext& context, const std::string& envelope,
                              const ProgressSink& sink, bool repair) {
    return install_release(context, envelope, sink, repair);
  };
  // The return type is written out because the error and the session are returned as different
  // types, from which none could be deduced.
  engine.launch_game = [](const LauncherContext& context) -> Result<std::unique_ptr<GameSession>> {
    auto game = launch_game(context);
    if (!game) {
      return fail(std::move(game.error()));
    }
    return std::make_unique<LaunchedGame>(std::move(*game));
  };
  engine.choose_folder = [](const std::optional<std::filesystem::path>& start) {
    return platform::choose_folder(FOLDER_DIALOG_TITLE, start);
  };
  return engine;
}

}  // namespace

WindowSetup launcher_window_setup(const LauncherSettings& settings,
                                  const std::filesystem::path& launcher_executable) {
  WindowSetup setup;
  setup.engine = engine_calls(settings, launcher_executable);
  setup.load_preferences = [] {
    auto preferences = load_launcher_preferences();
    if (!preferences) {
      // On failure the folder is absent and the error text travels with the choice, so the window
      // can still open and show it.
      return PreferencesChoice{std::nullopt, preferences.error().text()};
    }
    return PreferencesChoice{std::move(preferences->install_directory), std::nullopt,
                             preferences->download_limit_mib};
  };
  setup.save_preferences = [](const LauncherPreferences& preferences) {
    return save_preferences(preferences);
  };
  // Both publisher fields are set together or not at all; an address that cannot be parsed is not
  // reported here.
  if (auto feed = Url::parse_absolute(settings.release_feed_url)) {
    setup.publisher_origin = origin_of(*feed);
    setup.publisher_host = feed->host();
  }
  return setup;
}

}  // namespace brimhold::ui
