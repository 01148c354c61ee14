#include "publish/artifact_file.hpp"

#include <fmt/format.h>

#include <vector>

#include "platform/file.hpp"
#include "support/sha256.hpp"

namespace brimhold::publish {

Result<Artifact> describe_artifact_file(const std::filesystem::path& file,
                                        std::string server_path) {
  auto opened = platform::open_for_reading(file);
  if (!opened) {
    return fail(std::move(opened.error()).context(fmt::format("Read {}", file.string())));
  }
  Sha256 hasher;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> buffer(1 << 20);
  while (true) {
    auto read = opened->read(buffer);
    if (!read) {
      return fail(std::move(read.error()).context(fmt::format("Read {}", file.string())));
    }
    if (*read == 0) {
      break;
    }
    hasher.update(std::span(buffer.data(), *read));
    size += *read;
  }
  return Artifact{std::move(server_path), size, hasher.finish_hex()};
}

}  // namespace brimhold::publish
