/*
 * Registers the keygen subcommand and carries it out: it makes the folder, generates a key, has
 * write_key_files store both halves and prints the public one. Of the secret key only the file's
 * path is printed.
 */
#include "publish/keygen_command.hpp"

#include <filesystem>
#include <iostream>
#include <memory>

#include "platform/directories.hpp"
#include "publish/key_files.hpp"
#include "support/hex.hpp"

namespace brimhold::publish {
namespace {

// The summary is printed only after both files were written, so a public key that appears on the
// output has its files in the folder.
int run_keygen(const std::filesystem::path& folder) {
  if (auto made = platform::make_directories(folder); !made) {
    return report_failure(std::move(made.error()).context("Create " + folder.string()));
  }
  const Ed25519SecretKey key = Ed25519SecretKey::generate();
  if (auto written = write_key_files(folder, key); !written) {
    return report_failure(written.error());
  }
  std::cout << "Public key: " << to_hex(key.public_key()) << '\n'
            << "Secret key written to " << (folder / SECRET_KEY_FILE_NAME).string()
            << " (mode 0600); keep it private\n";
  return EXIT_OK;
}

}  // namespace

Command add_keygen_command(CLI::App& app) {
  auto* command = app.add_subcommand("keygen", "Create a new publisher key pair");
  // The command line is parsed after this function has returned, so the path lives on the heap and
  // the returned function shares its ownership.
  auto folder = std::make_shared<std::filesystem::path>();
  add_path_option(*command, "--out", *folder, "Folder for publisher.key and publisher.pub")
      ->required();
  return {command, [folder] { return run_keygen(*folder); }};
}

}  // namespace brimhold::publish
