/*
 * Adds a subcommand that checks one release envelope and prints a summary line or reports the
 * failure. Parsing fills a shared VerifyOptions, and the option checks refuse malformed text
 * before the returned callable runs. run_verify then reads the file, settles the time and hands
 * both to read_signed_release. Key and time are kept as text and decoded again in run_verify, with
 * the same functions the option checks use.
 */
#include "publish/verify_command.hpp"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "publish/files.hpp"
#include "release/release_limits.hpp"
#include "release/signed_release.hpp"
#include "support/clock.hpp"
#include "support/hex.hpp"

namespace brimhold::publish {
namespace {

struct VerifyOptions {
  std::string key_hex;
  // Empty when --now is not given; run_verify then takes the system clock, unless no_clock is set.
  std::string now;
  bool no_clock = false;
  std::filesystem::path envelope;
};

// Unix seconds written as plain decimal digits, within 64 bits.
std::optional<std::uint64_t> parse_seconds(std::string_view text) {
  std::uint64_t seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The end test refuses trailing characters: from_chars reads 12 from "12x" but stops before the
  // "x". A sign or a leading space fails as no number, and 18446744073709551616 fails as out of
  // range.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return seconds;
}

int run_verify(const VerifyOptions& options) {
  const auto key = decode_sha256_hex(options.key_hex);  // checked on the command line already
  if (!key) {
    return report_failure(key.error());
  }
  // One byte over the limit is enough for the reader to refuse a file that is too large.
  auto metadata = read_file_prefix(options.envelope, MAX_RELEASE_METADATA_BYTES + 1);
  if (!metadata) {
    return report_failure(
        std::move(metadata.error()).context("Read envelope " + options.envelope.string()));
  }
  // Stays without a value only under --no-clock. A clock that cannot be read ends the command
  // instead of quietly dropping the expiry test.
  std::optional<std::uint64_t> now;
  if (!options.now.empty()) {
    now = parse_seconds(options.now);  // checked on the command line already
  } else if (!options.no_clock) {
    auto clock = unix_seconds_now();
    if (!clock) {
      return report_failure(clock.error());
    }
    now = *clock;
  }
  auto release = read_signed_release(*metadata, *key, now, 0);
  if (!release) {
    return report_failure(release.error());
  }
  std::cout << "Release " << release->version << " accepted: sequence " << release->sequence << ", "
            << release->files.size() << " files, " << release->installed_bytes
            << " installed bytes\n";
  return EXIT_OK;
}

}  // namespace

Command add_verify_command(CLI::App& app) {
  auto* command = app.add_subcommand("verify", "Check a release envelope as the launcher does");
  // CLI11 writes into these options after this function has returned, so they live on the heap:
  // the returned callable's copy of the pointer keeps them alive through parsing and the run.
  auto options = std::make_shared<VerifyOptions>();
  command
      ->add_option("--key", options->key_hex,
                   "The trusted publisher key: 64 lowercase hexadecimal digits")
      ->required()
      ->check(
          [](const std::string& text) -> std::string {
            return decode_sha256_hex(text) ? "" : "expected 64 lowercase hexadecimal digits";
          },
          "HEX");
  auto* now = command->add_option("--now", options->now, "The time to check against (Unix seconds)")
                  ->check(
                      [](const std::string& text) -> std::string {
                        return parse_seconds(text) ? "" : "expected whole seconds since 1970 (UTC)";
                      },
                      "SECONDS");
  auto* no_clock =
      command->add_flag("--no-clock", options->no_clock, "Check without a clock (no expiry test)");
  // Giving both is a parse error, so run_verify never has to rank them.
  now->excludes(no_clock);
  add_path_option(*command, "envelope", options->envelope, "The release envelope to check")
      ->required();
  return {command, [options] { return run_verify(*options); }};
}

}  // namespace brimhold::publish
