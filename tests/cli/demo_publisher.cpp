/*
 * Creates signed demo releases by running the publishing program as a child process. The
 * constructor makes the key pair that every later release is signed with, and settings_for passes
 * its public half to the player's program. All publishing goes through run_publish, which throws
 * on a non-zero exit, so a broken setup ends the test at once.
 */
#include "demo_publisher.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace brimhold::testing {

namespace fs = std::filesystem;

DemoPublisher::DemoPublisher(const TestedPrograms& tool) : tool_(tool) {
  run_publish({"keygen", "--out", tool_.native(dir_ / "keys")});
  public_key_ = read_file(dir_ / "keys/publisher.pub");
  // The key goes into the settings as an exact value, so the line ending of its file is cut off:
  // "ab12\r\n" becomes "ab12".
  while (!public_key_.empty() &&
         (public_key_.back() == '\n' || public_key_.back() == '\r' || public_key_.back() == ' ')) {
    public_key_.pop_back();
  }
}

void DemoPublisher::release(const std::string& version, int sequence, const std::string& exit_code,
                            const fs::path& game_program, const std::string& patch_from) {
  const fs::path game = game_folder(version);
  fs::create_directories(game);
  // Throws if the file already exists, so one publisher can release a given version only once.
  fs::copy_file(game_program, game / "Brimhold.exe");
  write_file(game / "version.txt", version);
  write_file(game / "exit-code.txt", exit_code);
  // Versions share the first 300,000 bytes and differ only in the tail; for "1.0.0" the file has
  // 300,005 bytes.
  write_file(game / "data/level.pak", std::string(300'000, 'L') + version);
  std::vector<std::string> args = {"release",
                                   "--key",
                                   tool_.native(dir_ / "keys/publisher.key"),
                                   "--version",
                                   version,
                                   "--sequence",
                                   std::to_string(sequence),
                                   "--game-dir",
                                   tool_.native(game),
                                   "--out",
                                   tool_.native(content())};
  // The argument has the form 1.0.0=<folder>. That folder is left from the earlier release() call,
  // so the older version must have been published by this same object.
  if (!patch_from.empty()) {
    args.insert(args.end(),
                {"--patch-from", patch_from + "=" + tool_.native(game_folder(patch_from))});
  }
  run_publish(args);
}

fs::path DemoPublisher::game_folder(const std::string& version) const {
  return dir_ / ("game-" + version);
}

// Each call overwrites the same file, so an earlier result changes with it. The returned path is
// the host's own form; callers convert it if the player's programs need another.
fs::path DemoPublisher::settings_for(const std::string& base_url, const fs::path& ca_file,
                                     const TestedPrograms& player) const {
  const fs::path file = dir_ / "settings.json";
  const nlohmann::json settings = {
      {"release_feed_url", base_url + "/downloads/launcher-feed.json"},
      {"publisher_key_hex", public_key_},
      {"ca_bundle", player.native(ca_file)},
  };
  write_file(file, settings.dump());
  return file;
}

// `args` must not be empty, as its first entry names the command in the error.
void DemoPublisher::run_publish(const std::vector<std::string>& args) const {
  ProgramOptions options = tool_.options("bin/brimhold-publish", args);
  options.cwd = dir_.path();
  const ProgramRun run = tool_.with_plain_lines(run_program(options));
  if (run.exit_code != 0) {
    throw std::runtime_error("brimhold-publish " + args.front() + " (" + tool_.name() +
                             "): " + describe(run));
  }
}

std::string describe(const ProgramRun& run) {
  return "exit " + std::to_string(run.exit_code) + "\n--- out\n" + run.out + "--- err\n" + run.err;
}

bool has_line(const std::string& text, const std::string& line) {
  std::size_t start = 0;
  while (start < text.size()) {
    // Without a further newline find gives npos, which min cuts to the text's length, so an
    // unterminated last line counts too. In "a\nbc" the lines are 0 to 1 and 2 to 4. An empty text
    // has no lines, not even an empty one.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (text.compare(start, end - start, line) == 0 && end - start == line.size()) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace brimhold::testing
