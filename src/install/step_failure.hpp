#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <string_view>

#include "platform/path_text.hpp"
#include "support/error.hpp"

namespace brimhold {

// A failure of one file system step, led by the step and the folder or file it worked on: a
// bare system text ("Read-only file system") says neither.
inline Status in_step(Status status, std::string_view step, const std::filesystem::path& path) {
  if (!status) {
    return fail(
        std::move(status.error()).context(fmt::format("{} {}", step, platform::path_text(path))));
  }
  return status;
}

}  // namespace brimhold
