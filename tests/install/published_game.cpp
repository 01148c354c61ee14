/*
 * Drives the built brimhold-publish program to make a publisher key, releases and signed envelopes
 * inside one temporary folder, whose content tree nginx serves. The constructor makes the key
 * first, because each later release or signature names it by a path relative to that folder. Every
 * release also leaves its game files under games/, where a later release reads them as the source
 * of a patch. The settings point at that server and that key, so the contexts made from them
 * accept what was published here. A publisher command that fails ends in an exception instead of a
 * returned error.
 */
#include "published_game.hpp"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "harness/program_runner.hpp"
#include "support/base64.hpp"

namespace brimhold::testing {
namespace {

// Throws because ASSERT macros can't be used in a constructor or a function that returns a value;
// gtest reports the exception as a failure of the running test, with the program's output in it.
void check(const ProgramRun& run, const char* what) {
  if (run.exit_code != 0) {
    throw std::runtime_error(std::string(what) + ": " + run.out + run.err);
  }
}

std::filesystem::path publish_tool() {
  return built_program("bin/brimhold-publish");
}

}  // namespace

// Members are initialized in the order the header declares them, so `dir` exists before the paths
// built from it and is destroyed after `server`. The comma expression creates the content folder
// before nginx is given it.
PublishedGame::PublishedGame(std::uint64_t bytes_per_second)
    : root(dir / "game"),
      content(dir / "content"),
      server((std::filesystem::create_directories(dir / "content"), dir / "content"),
             bytes_per_second) {
  check(run_program(publish_tool(), dir.path(), {"keygen", "--out", "keys"}), "keygen");
  std::string key = read_file(dir / "keys/publisher.pub");
  // A line break left at the end of the key file would become part of the hex setting.
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) {
    key.pop_back();
  }
  // Only the feed, the key and the CA are replaced; the rest, such as the update engine's digest,
  // stays as built in.
  settings_ = compiled_in_settings();
  settings_.release_feed_url = server.base_url() + "/downloads/launcher-feed.json";
  settings_.publisher_key_hex = key;
  settings_.ca_bundle = server.ca_file().string();
}

std::filesystem::path PublishedGame::game_folder(const std::string& version) const {
  return dir / ("games/" + version);
}

std::string PublishedGame::publish_into(const std::filesystem::path& out,
                                        const std::string& version, std::uint64_t sequence,
                                        const std::vector<TestFile>& files,
                                        const std::vector<std::string>& patch_from) {
  const std::filesystem::path folder = game_folder(version);
  // Files left from an earlier publication of the same version would otherwise be released again.
  // Patches made later from this version start from the new files.
  std::filesystem::remove_all(folder);
  for (const TestFile& file : files) {
    write_file(folder / file.path, file.content);
  }
  // `files` must contain Brimhold.exe, or this call throws.
  std::filesystem::permissions(folder / "Brimhold.exe", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  std::vector<std::string> args = {"release",
                                   "--key",
                                   "keys/publisher.key",
                                   "--version",
                                   version,
                                   "--sequence",
                                   std::to_string(sequence),
                                   "--game-dir",
                                   folder.string(),
                                   "--out",
                                   out.string()};
  // An entry "1.0.0" becomes `--patch-from 1.0.0=<dir>/games/1.0.0`, so that version must have
  // been published through this object before.
  for (const std::string& old_version : patch_from) {
    args.push_back("--patch-from");
    args.push_back(old_version + "=" + game_folder(old_version).string());
  }
  args.insert(args.end(), extra_release_args.begin(), extra_release_args.end());
  check(run_program(publish_tool(), dir.path(), args), "brimhold-publish release");
  return read_file(out / "downloads/launcher-feed.json");
}

std::string PublishedGame::publish(const std::string& version, std::uint64_t sequence,
                                   const std::vector<TestFile>& files,
                                   const std::vector<std::string>& patch_from) {
  return publish_into(content, version, sequence, files, patch_from);
}

std::string PublishedGame::republish(const std::string& version, std::uint64_t sequence,
                                     const std::vector<TestFile>& files) {
  const std::filesystem::path aside = dir / "republished";
  std::filesystem::remove_all(aside);
  const std::string envelope = publish_into(aside, version, sequence, files, {});
  const std::filesystem::path version_folder = "downloads/launcher-content/" + version;
  // A folder can't be renamed onto one that holds files, so the old one goes first. The parent
  // folder must already exist in the served tree, which an earlier publish() sees to.
  std::filesystem::remove_all(content / version_folder);
  std::filesystem::rename(aside / version_folder, content / version_folder);
  std::filesystem::rename(aside / "downloads/launcher-feed.json",
                          content / "downloads/launcher-feed.json");
  return envelope;
}

std::string PublishedGame::sign(const std::string& payload) const {
  const std::filesystem::path signing = dir / "signing";
  // Clearing the folder ensures that the envelope read back comes from this call. The served feed
  // stays as it is.
  std::filesystem::remove_all(signing);
  write_file(signing / "payload.json", payload);
  check(run_program(publish_tool(), dir.path(),
                    {"sign", "--key", "keys/publisher.key", (signing / "payload.json").string(),
                     "--out", (signing / "envelope.json").string()}),
        "brimhold-publish sign");
  return read_file(signing / "envelope.json");
}

LauncherContext PublishedGame::context_for(const std::filesystem::path& install_root) const {
  auto context = build_launcher_context(install_root.string(), settings_,
                                        built_program("bin/brimhold-launcher"));
  if (!context) {
    throw std::runtime_error(context.error().text());
  }
  return std::move(*context);
}

std::uint64_t PublishedGame::bytes_served(const std::string& version,
                                          const std::string& name) const {
  // The trailing " HTTP" ends the name, so that "full.pwr" doesn't also count requests for
  // "full.pwr.sig". Ranges of one file add up, and bytes sent twice count twice.
  const std::string request = "GET /downloads/launcher-content/" + version + "/" + name + " HTTP";
  std::uint64_t bytes = 0;
  for (const NginxLogEntry& entry : server.requests()) {
    if (entry.request_line.starts_with(request)) {
      bytes += entry.body_bytes;
    }
  }
  return bytes;
}

// The ordered type keeps the members in their signed order, so a changed payload differs only
// where the test changed it.
nlohmann::ordered_json payload_of(const std::string& envelope) {
  auto decoded =
      decode_base64(nlohmann::json::parse(envelope).at("payload").get<std::string>()).value();
  return nlohmann::ordered_json::parse(decoded);
}

std::vector<TestFile> game_files(const std::string& version, int seed, std::size_t data_bytes) {
  // The fixed seed gives every version the same shared.pak for the same `data_bytes`.
  std::mt19937 base(7);
  std::string shared(data_bytes, '\0');
  for (char& c : shared) {
    c = static_cast<char>(base());
  }
  std::mt19937 own(static_cast<std::mt19937::result_type>(seed));
  std::string changed = shared;
  // Overwrites one byte in each 4,096-byte block, at an offset of 0 to 3,999. The default 600,000
  // bytes make 147 blocks; the last starts at 598,016, and an offset past its end is held to byte
  // 599,999. With no data the loop doesn't run, so size() - 1 can't wrap.
  for (std::size_t i = 0; i < changed.size(); i += 4'096) {
    changed[std::min<std::size_t>(i + own() % 4'000, changed.size() - 1)] =
        static_cast<char>(own());
  }
  std::vector<TestFile> files = {
      {"Brimhold.exe", "#!/bin/sh\necho Brimhold " + version + "\n"},
      {"data/shared.pak", shared},
      {"data/level.pak", changed},
      {"readme.txt", "Brimhold " + version + "\n"},
  };
  // An even seed adds a file whose name holds the version: seed 2 gives 10,002 bytes. An update
  // from an odd seed to an even one therefore has a file to add, not just bytes to change.
  if (seed % 2 == 0) {
    files.push_back({"data/extra-" + version + ".pak", std::string(10'000 + seed, 'x')});
  }
  return files;
}

}  // namespace brimhold::testing
