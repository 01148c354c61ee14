/*
 * Declares the "release" subcommand on a CLI11 app and turns its command line into a call of
 * publish_release. The option bindings write into one shared ReleaseArguments, which the returned
 * Command's closure reads later. Checks run while the app parses, and run_release must come only
 * after a successful parse, because to_request relies on those checks when it converts the text.
 * Progress lines and the closing summary go to standard output, while a failure goes through
 * report_failure, whose result is the exit code.
 */
#include "publish/release_command.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/pack/package_writer.hpp"
#include "publish/release_options.hpp"
#include "publish/release_publisher.hpp"
#include "release/release_limits.hpp"
#include "release/release_version.hpp"

namespace brimhold::publish {
namespace {

// The command line as given; numbers are read as text so that nothing wraps or is clamped.
struct ReleaseArguments {
  std::filesystem::path key;
  std::string version;
  std::string sequence;
  std::filesystem::path game_dir;
  // One element per --patch-from, in the order given; the patches are built and listed in that
  // order.
  std::vector<std::string> patch_from;
  // CLI11 runs a check only on text that was given, so this default and those below must
  // themselves parse and lie in their ranges.
  std::string valid_days = std::to_string(DEFAULT_VALID_DAYS);
  std::string protocol_version = std::to_string(DEFAULT_PROTOCOL_VERSION);
  std::string compression_level = std::to_string(engine::DEFAULT_COMPRESSION_LEVEL);
  std::string package_format = std::to_string(engine::PACKAGE_FORMAT_VERSION);
  std::string patch_effort{engine::patch_effort_name(engine::PatchEffort::Fast)};
  std::filesystem::path out;
};

// Dereferencing an empty optional is undefined behaviour, so each option read with `*` needs a
// check that accepts nothing its parser refuses.
ReleaseRequest to_request(const ReleaseArguments& arguments) {
  ReleaseRequest request;
  request.key_file = arguments.key;
  request.version = arguments.version;
  request.sequence = *parse_whole_number(arguments.sequence);  // all checked by their validators
  request.game_folder = arguments.game_dir;
  for (const auto& text : arguments.patch_from) {
    // The check threw its parsed result away, so the text is split again: "1.2=/games/a=b" gives
    // version "1.2" and folder "/games/a=b".
    request.patch_sources.push_back(*parse_patch_source(text));
  }
  request.valid_days = *parse_whole_number(arguments.valid_days);
  // The cast keeps only the low 32 bits, so the range check has to come first: 4294967335 would
  // otherwise turn into 39.
  request.protocol_version =
      static_cast<std::uint32_t>(*parse_whole_number(arguments.protocol_version));
  request.content_root = arguments.out;
  request.compression_level = static_cast<int>(*parse_whole_number(arguments.compression_level));
  request.package_format =
      static_cast<std::uint32_t>(*parse_whole_number(arguments.package_format));
  request.patch_effort = *engine::parse_patch_effort(arguments.patch_effort);
  return request;
}

void print_summary(const PublishedRelease& published) {
  const Release& release = published.release;
  std::cout << fmt::format("Published release {} (sequence {}): {} files, {} installed bytes\n",
                           release.version, release.sequence, release.files.size(),
                           release.installed_bytes);
  std::cout << fmt::format("  {}  {} bytes\n", FULL_PACKAGE_NAME, release.full.bytes);
  std::cout << fmt::format("  {}  {} bytes\n", FULL_SIGNATURE_NAME, release.signature.bytes);
  for (const auto& patch : release.patches) {
    // Keeps what follows the last slash, so a path ending in "/1.3/from-1.2.pwr" prints as
    // "from-1.2.pwr". Without a slash, npos + 1 wraps to 0 and the whole path is printed.
    const auto name = std::string_view(patch.patch.path).substr(patch.patch.path.rfind('/') + 1);
    std::cout << fmt::format("  {}  {} bytes (from {})\n", name, patch.patch.bytes,
                             patch.from_version);
  }
  // The record counts seconds since the Unix epoch; gmtime keeps the printed time independent of
  // the machine's time zone, as the "UTC" label requires.
  const auto expires = static_cast<std::time_t>(release.expires_at);
  std::cout << fmt::format("Version folder: {}\nFeed: {} (expires {:%Y-%m-%d %H:%M:%S} UTC)\n",
                           published.version_folder.string(), published.feed.string(),
                           fmt::gmtime(expires))
            << std::flush;
}

// Each progress line is flushed so that it shows before the long step it announces, even when the
// output is piped.
int run_release(const ReleaseArguments& arguments) {
  auto published = publish_release(to_request(arguments), [](std::string_view line) {
    std::cout << line << '\n' << std::flush;
  });
  // An error does not prove that the content tree is unchanged: when only the feed's replacement
  // fails, the new version folder is already in place, and the error says to remove it.
  if (!published) {
    return report_failure(published.error());
  }
  print_summary(*published);
  return EXIT_OK;
}

}  // namespace

Command add_release_command(CLI::App& app) {
  auto* command = app.add_subcommand(
      "release", "Build a release from game folders and publish it into a content tree");
  // The options keep references to these fields after this function returns. The returned closure
  // shares ownership, so the Command must be kept until parsing and running are done.
  auto arguments = std::make_shared<ReleaseArguments>();
  add_path_option(*command, "--key", arguments->key, "The secret key file (publisher.key)")
      ->required()
      ->type_name("KEYFILE");
  command->add_option("--version", arguments->version, "The version of this release")
      ->required()
      ->type_name("V")
      ->check(
          [](const std::string& text) -> std::string {
            // CLI11 takes the returned text as the error message; returning no text accepts the
            // value.
            return validate_release_version(text)
                       ? ""
                       : "expected 1 to 64 letters, digits, '-', '.' or '_', starting with a "
                         "letter or digit, without '..'";
          },
          "");
  // Only the range is checked here. publish_release compares the number with the current feed: if
  // that holds 7 under the same key, 7 is refused and 8 passes.
  command
      ->add_option("--sequence", arguments->sequence,
                   "The release counter: greater than every earlier release's")
      ->required()
      ->type_name("N")
      ->check(whole_number_from(1, UINT64_MAX));
  add_path_option(*command, "--game-dir", arguments->game_dir,
                  "The folder holding the game's files")
      ->required()
      ->type_name("DIR");
  // A vector option would otherwise also take the arguments that follow its first value; this way
  // each value needs its own --patch-from.
  command
      ->add_option("--patch-from", arguments->patch_from,
                   "An older version and its game folder, to build a patch from (repeatable)")
      ->allow_extra_args(false)
      ->type_name("OLDVERSION=OLDDIR")
      ->check(
          [](const std::string& text) -> std::string {
            // Looks at one value's form only; repeated versions, the release's own version and too
            // many sources are refused later by publish_release.
            return parse_patch_source(text)
                       ? ""
                       : "expected OLDVERSION=OLDDIR with a valid release version";
          },
          "");
  // The days are later multiplied into seconds, 30 giving 2,592,000; the upper bound also keeps
  // that product far from overflowing.
  command
      ->add_option("--valid-days", arguments->valid_days,
                   fmt::format("Days until the release expires, 1 to {} (default {})",
                               MAX_VALID_DAYS, DEFAULT_VALID_DAYS))
      ->type_name("D")
      ->check(whole_number_from(1, MAX_VALID_DAYS));
  command
      ->add_option(
          "--protocol-version", arguments->protocol_version,
          fmt::format("The launcher protocol the release needs, {} to {} (default {})",
                      MIN_PROTOCOL_VERSION, MAX_PROTOCOL_VERSION, DEFAULT_PROTOCOL_VERSION))
      ->type_name("P")
      ->check(whole_number_from(MIN_PROTOCOL_VERSION, MAX_PROTOCOL_VERSION));
  command
      ->add_option("--compression-level", arguments->compression_level,
                   fmt::format("The zstd level of the full package, {} to {} (default {}: fast; "
                               "higher levels give a smaller package, slowly)",
                               engine::MIN_COMPRESSION_LEVEL, engine::MAX_COMPRESSION_LEVEL,
                               engine::DEFAULT_COMPRESSION_LEVEL))
      ->type_name("N")
      ->check(whole_number_from(engine::MIN_COMPRESSION_LEVEL, engine::MAX_COMPRESSION_LEVEL));
  // One choice covers the full package and the patches, and it also decides whether the signature
  // file is written along with the package or separately.
  command
      ->add_option("--package-format", arguments->package_format,
                   fmt::format("The package format, {} to {} (default {}; an older one for update "
                               "engines that read nothing newer)",
                               engine::OLDEST_PACKAGE_FORMAT_VERSION,
                               engine::PACKAGE_FORMAT_VERSION, engine::PACKAGE_FORMAT_VERSION))
      ->type_name("F")
      ->check(
          whole_number_from(engine::OLDEST_PACKAGE_FORMAT_VERSION, engine::PACKAGE_FORMAT_VERSION));
  // Has no effect without --patch-from, since only the patch packages are given this setting.
  command
      ->add_option("--patch-effort", arguments->patch_effort,
                   "How hard patches are worked for: fast (default) or max (smaller patches, "
                   "several times slower to make, up to 1 GiB of memory; the same to apply)")
      ->type_name("fast|max")
      ->check(
          [](const std::string& text) -> std::string {
            return engine::parse_patch_effort(text) ? "" : "expected fast or max";
          },
          "");
  add_path_option(*command, "--out", arguments->out, "The content tree's root folder")
      ->required()
      ->type_name("CONTENT_ROOT");
  return {command, [arguments] { return run_release(*arguments); }};
}

}  // namespace brimhold::publish
