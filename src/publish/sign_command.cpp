/*
 * Signs a payload file from the command line: the secret key is read first, then the payload, and
 * both go into an envelope that replaces the output file. A step that fails returns through
 * report_failure, so the output path is untouched until the envelope is complete.
 */
#include "publish/sign_command.hpp"

#include <filesystem>
#include <iostream>
#include <memory>

#include "publish/files.hpp"
#include "publish/key_files.hpp"
#include "publish/release_payload.hpp"
#include "release/release_limits.hpp"

namespace brimhold::publish {
namespace {

struct SignOptions {
  std::filesystem::path key;
  std::filesystem::path payload;
  std::filesystem::path out;
};

int run_sign(const SignOptions& options) {
  auto key = read_secret_key_file(options.key);
  if (!key) {
    return report_failure(key.error());
  }
  // Asking for one byte past the limit tells a payload of exactly 1,500,000 bytes, which is
  // accepted, from a longer one.
  auto payload = read_file_prefix(options.payload, MAX_RELEASE_PAYLOAD_BYTES + 1);
  if (!payload) {
    return report_failure(
        std::move(payload.error()).context("Read payload " + options.payload.string()));
  }
  // The launcher refuses a larger payload; an envelope of one would be of no use.
  if (payload->size() > MAX_RELEASE_PAYLOAD_BYTES) {
    return report_failure(Error("Release payload is too large"));
  }
  const std::string envelope = release_envelope_json(*payload, *key);
  if (auto written = write_file_replacing(options.out, envelope); !written) {
    return report_failure(std::move(written.error()).context("Write " + options.out.string()));
  }
  std::cout << "Signed " << options.payload.string() << " (" << payload->size() << " bytes) into "
            << options.out.string() << '\n';
  return EXIT_OK;
}

}  // namespace

Command add_sign_command(CLI::App& app) {
  auto* command = app.add_subcommand("sign", "Sign a release payload into a release envelope");
  // The parser fills these fields after this function has returned, so the options live on the
  // heap and the callback's copy of the pointer keeps them alive.
  auto options = std::make_shared<SignOptions>();
  add_path_option(*command, "--key", options->key, "The secret key file (publisher.key)")
      ->required();
  add_path_option(*command, "payload", options->payload, "The release payload (JSON) to sign")
      ->required();
  add_path_option(*command, "--out", options->out, "Where to write the envelope")->required();
  return {command, [options] { return run_sign(*options); }};
}

}  // namespace brimhold::publish
