/*
 * Defines the launcher-release subcommand. Parsing fills a shared set of arguments, with
 * validators refusing bad numbers and versions on the way. The action returned with the command
 * later turns those arguments into a request, publishes it and prints either the failure or a
 * summary of the release.
 */
#include "publish/launcher_release_command.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <iostream>
#include <memory>

#include "publish/launcher_release_publisher.hpp"
#include "publish/release_options.hpp"
#include "release/launcher_version.hpp"

namespace brimhold::publish {
namespace {

// The numbers stay text here because the validators work on text; to_request turns them into
// integers. The default for the days is therefore made as text as well.
struct LauncherReleaseArguments {
  std::filesystem::path key;
  std::string version;
  std::string sequence;
  std::filesystem::path windows_setup;
  std::filesystem::path linux_archive;
  std::filesystem::path linux_package;
  std::string valid_days = std::to_string(DEFAULT_VALID_DAYS);
  std::filesystem::path out;
};

LauncherReleaseRequest to_request(const LauncherReleaseArguments& arguments) {
  LauncherReleaseRequest request;
  request.key_file = arguments.key;
  request.version = arguments.version;
  // Dereferencing without a test is sound only after parsing has accepted the option, so this
  // function must not run on arguments filled in another way.
  request.sequence = *parse_whole_number(arguments.sequence);  // checked by the validators
  request.windows_setup = arguments.windows_setup;
  // An option left out leaves its path empty. It becomes an absent optional, which the publisher
  // takes as "no such file in this release" instead of trying to open an empty path.
  if (!arguments.linux_archive.empty()) {
    request.linux_archive = arguments.linux_archive;
  }
  if (!arguments.linux_package.empty()) {
    request.linux_package = arguments.linux_package;
  }
  request.valid_days = *parse_whole_number(arguments.valid_days);
  request.content_root = arguments.out;
  return request;
}

int run_launcher_release(const LauncherReleaseArguments& arguments) {
  // Notes are printed and flushed as they arrive, so a message about a feed being replaced shows
  // before the copying starts.
  auto published = publish_launcher_release(to_request(arguments), [](std::string_view line) {
    std::cout << line << '\n' << std::flush;
  });
  if (!published) {
    return report_failure(published.error());
  }
  const LauncherRelease& release = published->release;
  std::cout << fmt::format("Published launcher release {} (sequence {})\n", release.version,
                           release.sequence);
  for (const auto& file : release.files) {
    // Prints the part after the last slash: a path ending in
    // "/0.1.5/BrimholdLauncherSetup-0.1.5.exe" shows as "BrimholdLauncherSetup-0.1.5.exe". Without
    // a slash, npos + 1 wraps to 0 and the whole path is printed.
    std::cout << fmt::format("  {}  {}  {} bytes\n", file.kind,
                             file.path.substr(file.path.rfind('/') + 1), file.bytes);
  }
  const auto expires = static_cast<std::time_t>(release.expires_at);
  std::cout << fmt::format("Version folder: {}\nFeed: {} (expires {:%Y-%m-%d %H:%M:%S} UTC)\n",
                           published->version_folder.string(), published->feed.string(),
                           fmt::gmtime(expires))
            << std::flush;
  return EXIT_OK;
}

}  // namespace

Command add_launcher_release_command(CLI::App& app) {
  auto* command = app.add_subcommand(
      "launcher-release", "Publish a launcher version's files and its signed launcher release");
  // The options keep references to these fields and are filled during parsing, after this function
  // has returned. The action captures the pointer too, which keeps the fields alive until it runs.
  auto arguments = std::make_shared<LauncherReleaseArguments>();
  add_path_option(*command, "--key", arguments->key, "The secret key file (publisher.key)")
      ->required()
      ->type_name("KEYFILE");
  command->add_option("--version", arguments->version, "The launcher version, such as 0.1.5")
      ->required()
      ->type_name("V")
      ->check(
          [](const std::string& text) -> std::string {
            // An empty string tells CLI11 that the value is accepted; other text is the error
            // shown. The publisher validates the version again, so this check only makes the
            // refusal come earlier.
            return validate_launcher_version(text)
                       ? ""
                       : "expected 1 to 4 numbers joined by '.', without leading zeros";
          },
          "");
  // Starts at 1 because a missing feed counts as sequence 0 and a new release must be greater than
  // the current one.
  command
      ->add_option("--sequence", arguments->sequence,
                   "The launcher release counter: greater than every earlier launcher release's")
      ->required()
      ->type_name("N")
      ->check(whole_number_from(1, UINT64_MAX));
  add_path_option(*command, "--windows-setup", arguments->windows_setup,
                  "The Windows setup (BrimholdLauncherSetup.exe)")
      ->required()
      ->type_name("FILE");
  add_path_option(*command, "--linux-archive", arguments->linux_archive,
                  "The portable Linux launcher (.tar.gz)")
      ->type_name("FILE");
  add_path_option(*command, "--linux-package", arguments->linux_package,
                  "The Debian package (.deb)")
      ->type_name("FILE");
  command
      ->add_option("--valid-days", arguments->valid_days,
                   fmt::format("Days until the launcher release expires, 1 to {} (default {})",
                               MAX_VALID_DAYS, DEFAULT_VALID_DAYS))
      ->type_name("D")
      ->check(whole_number_from(1, MAX_VALID_DAYS));
  add_path_option(*command, "--out", arguments->out, "The content tree's root folder")
      ->required()
      ->type_name("CONTENT_ROOT");
  return {command, [arguments] { return run_launcher_release(*arguments); }};
}

}  // namespace brimhold::publish
