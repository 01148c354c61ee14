/*
 * Checks an artifact's path, size and digest text, stopping at the first rule broken.
 * validate_artifact only builds the version's folder prefix and leaves the rules to
 * validate_artifact_in, which serves other folders too.
 */
#include "release/artifact.hpp"

#include <algorithm>
#include <string>

#include "release/game_file_path.hpp"
#include "release/release_limits.hpp"
#include "support/hex.hpp"

namespace brimhold {
namespace {

bool is_file_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

Status validate_artifact(const Artifact& artifact, std::string_view version) {
  std::string prefix(ARTIFACT_DIRECTORY_PREFIX);
  prefix += version;
  prefix += '/';
  return validate_artifact_in(artifact, prefix);
}

Status validate_artifact_in(const Artifact& artifact, std::string_view prefix) {
  if (!artifact.path.starts_with(prefix)) {
    return fail("Artifact must be in the release's same-origin directory");
  }
  const std::string_view name = std::string_view(artifact.path).substr(prefix.size());
  if (auto path = validate_game_file_path(name); !path) {
    return path;
  }
  // The path check alone accepts "/" and spaces. This narrower set keeps the file directly in the
  // prefix folder: "sub/a.zip" is refused here.
  if (!std::ranges::all_of(name, is_file_name_character)) {
    return fail("Invalid artifact filename");
  }
  if (artifact.bytes == 0 || artifact.bytes > MAX_FILE_BYTES) {
    return fail("Invalid artifact size");
  }
  if (auto digest = decode_sha256_hex(artifact.sha256); !digest) {
    return fail(std::move(digest.error()));
  }
  return {};
}

std::string_view artifact_file_name(const Artifact& artifact) {
  std::string_view path = artifact.path;
  // Without a "/", rfind gives npos and adding 1 wraps to 0, so the whole path is returned. The
  // view points into artifact.path and must not outlive it.
  return path.substr(path.rfind('/') + 1);
}

}  // namespace brimhold
