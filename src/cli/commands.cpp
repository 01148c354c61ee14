#include "cli/commands.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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
  std::fflush(output.out);
  fmt::print(output.err, "{}\n", text);
  std::fflush(output.err);
  return EXIT_FAILED;
}

// Every command starts as the window's operations do: with a context of its own.
Result<LauncherContext> context_for(const CommandInput& input) {
  const Environment& environment = input.environment;
  if (environment.launcher_executable.empty()) {
    return build_launcher_context(input.game_folder.string(), environment.settings);
  }
  return build_launcher_context(input.game_folder.string(), environment.settings,
                                environment.launcher_executable);
}

void print_line(const Output& output, std::string_view caption, std::string_view value) {
  fmt::print(output.out, "{:<13}{}\n", caption, value);
}

void print_offer(const CommandInput& input, const WindowOffer& offer) {
  const Output& output = input.output;
  print_line(output, "Game folder:", input.game_folder.string());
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
  if (!installation) {
    errors.push_back(installation.error().text());
  }
  if (!release) {
    errors.push_back(check_failure_text(release.error()));
  }
  const WindowOffer offer =
      window_offer(installation.value_or(InstallationState{}),
                   release ? std::optional<Release>(*release) : std::nullopt, !errors.empty());
  print_offer(input, offer);
  for (const std::string& error : errors) {
    failed(input.output, error);
  }
  return errors.empty() ? EXIT_OK : EXIT_FAILED;
}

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
             release->version, input.game_folder.string());
  std::fflush(output.out);

  ProgressDisplay display(output.out, output.terminal);
  auto installed = run_with_progress(
      [&](const ProgressSink& sink) {
        return install_release(*context, release->envelope_bytes, sink, repair);
      },
      interrupts.pause_requested(), display);
  if (!installed) {
    return failed(output, installed.error().text());
  }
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
  auto verified = run_with_progress(
      [&](const ProgressSink& sink) { return verify_installation(*context, sink); },
      interrupts.pause_requested(), display);
  if (!verified) {
    return failed(output, verified.error().text());
  }
  fmt::print(output.out, "Game files verified.\n");
  return EXIT_OK;
}

int play_command(const CommandInput& input) {
  const Output& output = input.output;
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
    const std::string version =
        state->version ? nlohmann::json(*state->version)
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                       : "null";
    fmt::print(output.out, "{{\"version\": {}, \"installed_bytes\": {}, \"needs_repair\": {}}}\n",
               version, state->installed_bytes, state->needs_repair);
    return EXIT_OK;
  }
  print_line(output, "Game folder:", input.game_folder.string());
  print_line(output, "Installed:", installed_text(*state));
  return EXIT_OK;
}

}  // namespace brimhold::cli
