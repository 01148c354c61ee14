/*
 * Holds the strict parsers behind the release options, which return nothing for text they cannot
 * take in full, and the naming of patch files.
 */
#include "publish/release_options.hpp"

#include <charconv>

#include "platform/path_text.hpp"
#include "platform/program_arguments.hpp"
#include "release/release_version.hpp"

namespace brimhold::publish {

std::optional<std::uint64_t> parse_whole_number(std::string_view text) {
  std::uint64_t value = 0;
  // Refuses signs and leading blanks; leading zeros are fine, so "007" gives 7.
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return std::nullopt;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12x" stops after two characters and fails the end test; a number above 2^64 - 1 sets the
  // error.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<PatchSource> parse_patch_source(std::string_view text) {
  // The first equals sign separates, so a folder may contain more: "1.0=old=a" gives version 1.0
  // and folder "old=a".
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) {
    return std::nullopt;
  }
  PatchSource source{std::string(text.substr(0, equals)),
                     platform::path_from_text(text.substr(equals + 1))};
  if (!validate_release_version(source.version) || source.folder.empty()) {
    return std::nullopt;
  }
  return source;
}

// Version 1.4.2 gives "from-1.4.2.pwr". The version is inserted as it is, without a check.
std::string patch_file_name(std::string_view from_version) {
  std::string name = "from-";
  name += from_version;
  name += ".pwr";
  return name;
}

}  // namespace brimhold::publish
