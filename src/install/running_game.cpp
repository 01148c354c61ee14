#include "install/running_game.hpp"

#include <algorithm>

#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "storage/utf8_text.hpp"

namespace brimhold {
namespace {

constexpr std::string_view LONG_PATH_PREFIX = R"(\\?\)";

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string path_comparison_key(const std::filesystem::path& path) {
  // (path_text, unlike u8string, takes a name with an unpaired surrogate too.)
  std::string key = utf8_lossy(platform::path_text(path));
  std::string_view rest = key;
  while (rest.starts_with(LONG_PATH_PREFIX)) {
    rest.remove_prefix(LONG_PATH_PREFIX.size());
  }
  key.erase(0, key.size() - rest.size());
  std::ranges::transform(key, key.begin(), ascii_lower);
  return key;
}

bool runs_game_file(const platform::RunningProgram& program, const platform::FileIdentity& game,
                    std::string_view game_key) {
  if (program.identity) {
    return *program.identity == game;
  }
  return path_comparison_key(program.executable) == game_key;
}

Result<bool> is_game_running(const std::filesystem::path& executable) {
  auto game = platform::file_identity(executable);
  if (!game || !*game) {
    return false;
  }
  // Only needed where a process's file cannot be identified; processes report the final path
  // of their executable, every link resolved.
  auto resolved = platform::canonical_path(executable);
  if (!resolved) {
    return fail(std::move(resolved.error()));
  }
  const std::string game_key = path_comparison_key(*resolved);
  auto running = platform::running_programs();
  if (!running) {
    return fail(std::move(running.error()).context("Could not check running game processes"));
  }
  return std::ranges::any_of(*running, [&](const platform::RunningProgram& program) {
    return runs_game_file(program, **game, game_key);
  });
}

}  // namespace brimhold
