/*
 * Builds the release's record of a file, either by reading and hashing it or from what its writer
 * already measured. The reading path takes a stamp on both sides of the hashing and attaches it
 * only when nothing moved in between, so a stamp vouches that the digest belongs to that state of
 * the file.
 */
#include "publish/artifact_file.hpp"

#include <fmt/format.h>

#include <vector>

#include "platform/file.hpp"
#include "platform/file_status.hpp"
#include "publish/digest_memo_file.hpp"
#include "support/sha256.hpp"

namespace brimhold::publish {
namespace {

Result<engine::FileStamp> open_file_stamp(const platform::File& file) {
  auto status = platform::file_status(file);
  if (!status) {
    return fail(std::move(status.error()));
  }
  return engine::stamp_of(*status);
}

}  // namespace

Result<ArtifactFile> describe_artifact_file(const std::filesystem::path& file,
                                            std::string server_path) {
  auto opened = platform::open_for_reading(file);
  if (!opened) {
    return fail(std::move(opened.error()).context(fmt::format("Read {}", file.string())));
  }
  // Taken from the open file, not by path, so that it describes the very file that is hashed even
  // if the name is replaced meanwhile.
  auto before = open_file_stamp(*opened);
  if (!before) {
    return fail(std::move(before.error()).context(fmt::format("Read {}", file.string())));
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
  auto after = open_file_stamp(*opened);
  std::optional<engine::FileStamp> stamp;
  // The size and digest are returned either way; only the stamp is withheld. If 120 bytes were
  // read from a file stamped at 100, or the second stamp cannot be taken, it stays empty.
  if (after && *after == *before && before->size == size) {
    stamp = *before;
  }
  return ArtifactFile{Artifact{std::move(server_path), size, hasher.finish_hex()}, stamp};
}

ArtifactFile written_artifact_file(const engine::WrittenFile& written, std::string server_path) {
  return ArtifactFile{Artifact{std::move(server_path), written.bytes, to_hex(written.sha256)},
                      written.stamp};
}

}  // namespace brimhold::publish
