/*
 * Carries out the commands, each from building a launcher context to printing the outcome and
 * returning an exit code. Results go to the output's standard stream, while errors pass through
 * one helper that puts them on the error stream. Installing and verifying run under a progress
 * display with a pause flag that an interrupt sets; a pause comes back as an error and is reworded
 * into the command that continues the work. Playing instead waits for the game to end and judges
 * its exit status.
 */
#include "cli/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cli/operation_runner.hpp"
#include "cli/window_offer.hpp"
#include "context/launcher_context.hpp"
#include "install/game_launch.hpp"
#include "install/install_release.hpp"
#include "install/installation_state.hpp"
#include "install/release_check.hpp"
#include "install/verify_installation.hpp"
#include "platform/interrupts.hpp"
#include "support/size_text.hpp"

namespace brimhold::cli {
namespace {

// The error's text as the last line of standard error.
int failed(const Output& output, const std::string& text) {
  // Flushed first so that buffered results come before the error when both streams go to the same
  // place.
  std::fflush(output.out);
  fmt::print(output.err, "{}\n", text);
  std::fflush(output.err);
  return EXIT_FAILED;
}

// `text` as one argument of a command line: in double quotes when it holds anything but
// letters, digits and "-_./:\\".
std::string quoted_argument(const std::string& text) {
  // Empty text is not plain and becomes "", so it still counts as an argument. /games/brim stays
  // as it is, while C:\My Games gets quotes because of the space. The cast matters: isalnum is
  // undefined for negative char values.
  const bool plain = !text.empty() && std::ranges::all_of(text, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("-_./:\\").find(c) != std::string_view::npos;
  });
  return plain ? text : "\"" + text + "\"";
}

// Every command starts as the window's operations do: with a context of its own.
Result<LauncherContext> context_for(const CommandInput& input) {
  const Environment& environment = input.environment;
  // A copy, because the environment is const; the limit settled for this command line replaces the
  // one in the settings.
  LauncherSettings settings = environment.settings;
  settings.download_limit = input.target.download_limit;
  if (environment.launcher_executable.empty()) {
    return build_launcher_context(input.target.game_folder.string(), settings);
  }
  return build_launcher_context(input.target.game_folder.string(), settings,
                                environment.launcher_executable);
}

// How to go on from the command line after a pause: `command` again, on the same folder, to
// `go_on`.
std::string paused_text(const CommandInput& input, std::string_view command,
                        std::string_view go_on) {
  std::string line = "brimhold-cli ";
  // With --dir given, the result reads like: brimhold-cli --dir "C:\My Games" install. Without it,
  // the next run finds the folder by the usual rule.
  if (input.target.folder_given) {
    line += "--dir " + quoted_argument(input.target.game_folder.string()) + " ";
  }
  line += command;
  return fmt::format("Paused. Run \"{}\" to {}, or reopen the launcher.", line, go_on);
}

// Pads the caption to 13 columns. "Game folder:" has 12 characters, which leaves one space; a
// caption of 13 or more would touch its value. An empty caption lines the value up under the one
// above.
void print_line(const Output& output, std::string_view caption, std::string_view value) {
  fmt::print(output.out, "{:<13}{}\n", caption, value);
}

// Shows the offer as the window would, one captioned line for each part. A disabled action is
// still named, with a note, so the user sees what is being held back.
void print_offer(const CommandInput& input, const WindowOffer& offer) {
  const Output& output = input.output;
  print_line(output, "Game folder:", input.target.game_folder.string());
  print_line(output, "Installed:", offer.installed);
  print_line(output, "Latest:", offer.latest);
  print_line(output, "Game size:", offer.game_size);
  print_line(output, "Status:", offer.status);
  if (offer.download_line) {
    print_line(output, "", *offer.download_line);
  }
  print_line(output, "Offers:", offer.action_enabled ? offer.action : offer.action + " (disabled)");
  std::fflush(output.out);
}

// "Could not check for updates. {}", as the window words a failed release check.
std::string check_failure_text(const Error& error) {
  return "Could not check for updates. " + error.text();
}

// A known version is shown even when needs_repair is set; that flag only decides the wording when
// there is no version.
std::string installed_text(const InstallationState& state) {
  if (state.version) {
    return fmt::format("{} ({})", *state.version, size_text(state.installed_bytes));
  }
  return state.needs_repair ? "Repair needed" : "Not installed";
}

}  // namespace

int check_command(const CommandInput& input) {
  auto context = context_for(input);
  if (!context) {
    return failed(input.output, context.error().text());
  }
  // Both questions are asked, the second also when the first fails.
  auto release = check_for_release(*context);
  auto installation = read_installation_state(*context);

  std::vector<std::string> errors;
  // The installation's error is stored first, so when both questions fail the release error is the
  // last line of standard error.
  if (!installation) {
    errors.push_back(installation.error().text());
  }
  if (!release) {
    errors.push_back(check_failure_text(release.error()));
  }
  // An offer is printed even after a failure: an unreadable installation counts as a default state
  // and a failed check as no release, while the last argument tells window_offer that something
  // went wrong.
  const WindowOffer offer =
      window_offer(installation.value_or(InstallationState{}),
                   release ? std::optional<Release>(*release) : std::nullopt, !errors.empty());
  print_offer(input, offer);
  for (const std::string& error : errors) {
    // The returned code is ignored here, since the return below covers all the errors at once.
    failed(input.output, error);
  }
  return errors.empty() ? EXIT_OK : EXIT_FAILED;
}

// Installing, updating and repairing share this path; repair changes the wording and is passed on
// to install_release.
int install_command(const CommandInput& input, bool repair) {
  const Output& output = input.output;
  // From the start: a Ctrl-C during the check stops the install before it downloads anything.
  const InterruptPauses interrupts;
  auto context = context_for(input);
  if (!context) {
    return failed(output, context.error().text());
  }
  auto release = check_for_release(*context);
  if (!release) {
    return failed(output, check_failure_text(release.error()));
  }
  fmt::print(output.out, "{} Brimhold {} in {}\n", repair ? "Repairing" : "Installing",
             release->version, input.target.game_folder.string());
  // Zero means no limit, so nothing is printed for it.
  if (input.target.download_limit != 0) {
    // The progress line has no room for it; it stands above.
    fmt::print(output.out, "Download speed limit: {}/s\n", size_text(input.target.download_limit));
  }
  // Puts the lines above out before the progress display starts writing to the same stream.
  std::fflush(output.out);
  ProgressDisplay display(output.out, output.terminal);
  auto installed = run_with_progress(
      [&](const ProgressSink& sink) {
        // Hands over the signed envelope's bytes, not the release already parsed from them.
        return install_release(*context, release->envelope_bytes, sink, repair);
      },
      interrupts.pause_requested(), display);
  // A pause arrives as an error too, so stopping with Ctrl-C also returns EXIT_FAILED, but with
  // the command to resume in place of an error text.
  if (!installed) {
    return failed(output, installed.error().is_paused()
                              ? paused_text(input, repair ? "repair" : "install", "resume")
                              : installed.error().text());
  }
  // Read anew, so the version and size printed are those recorded for the folder after the
  // install, not those the release announced.
  auto state = read_installation_state(*context);
  if (!state) {
    return failed(output, state.error().text());
  }
  fmt::print(output.out, "Game files verified.\n");
  print_line(output, "Installed:", installed_text(*state));
  return EXIT_OK;
}

int verify_command(const CommandInput& input) {
  const Output& output = input.output;
  auto context = context_for(input);
  if (!context) {
    return failed(output, context.error().text());
  }
  const InterruptPauses interrupts;
  ProgressDisplay display(output.out, output.terminal);
  // Runs like an install, with the same display and pause flag, but no release is asked for first.
  auto verified = run_with_progress(
      [&](const ProgressSink& sink) { return verify_installation(*context, sink); },
      interrupts.pause_requested(), display);
  if (!verified) {
    return failed(output, verified.error().is_paused()
                              ? paused_text(input, "verify", "check the files again")
                              : verified.error().text());
  }
  fmt::print(output.out, "Game files verified.\n");
  return EXIT_OK;
}

int play_command(const CommandInput& input) {
  const Output& output = input.output;
  // Declared outside the block so that it outlives the context, the session and the ignoring of
  // interrupts, which all end before the outcome is reported.
  std::optional<std::string> end_message;
  {
    auto context = context_for(input);
    if (!context) {
      return failed(output, context.error().text());
    }
    fmt::print(output.out, "Starting Brimhold...\n");
    std::fflush(output.out);
    auto session = launch_game(*context);
    if (!session) {
      return failed(output, session.error().text());
    }
    fmt::print(output.out, "Brimhold is running\n");
    // The wait below lasts as long as the game; without this flush, a reader of piped output could
    // see the line only after the game had ended.
    std::fflush(output.out);
    // While the game runs, Ctrl-C is the game's to answer; this program goes on waiting for it
    // and then reports how it ended.
    const platform::InterruptsIgnored interrupts;
    auto status = wait_for_exit(*session);
    if (!status) {
      return failed(output, status.error().text());
    }
    end_message = game_exit_message(*status);
  }
  // A message means the ending counts as a failure and gives EXIT_FAILED; no message means a
  // normal exit.
  if (end_message) {
    return failed(output, *end_message);
  }
  fmt::print(output.out, "Brimhold has exited.\n");
  return EXIT_OK;
}

int state_command(const CommandInput& input, bool json) {
  const Output& output = input.output;
  auto context = context_for(input);
  if (!context) {
    return failed(output, context.error().text());
  }
  auto state = read_installation_state(*context);
  if (!state) {
    return failed(output, state.error().text());
  }
  if (json) {
    // dump adds the quotes and escapes, and the replace handler puts a replacement character for
    // invalid UTF-8 where the default would throw. Without a version the bare word null is
    // printed, not a string.
    const std::string version =
        state->version ? nlohmann::json(*state->version)
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                       : "null";
    // Doubled braces print as single ones, and fmt writes a bool as true or false, which is valid
    // JSON. A result looks like {"version": "1.2.0", "installed_bytes": 1000, "needs_repair":
    // false}. Errors above stay plain text on the error stream, even with --json.
    fmt::print(output.out, "{{\"version\": {}, \"installed_bytes\": {}, \"needs_repair\": {}}}\n",
               version, state->installed_bytes, state->needs_repair);
    return EXIT_OK;
  }
  print_line(output, "Game folder:", input.target.game_folder.string());
  print_line(output, "Installed:", installed_text(*state));
  return EXIT_OK;
}

}  // namespace brimhold::cli
