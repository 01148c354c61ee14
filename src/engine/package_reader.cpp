/*
 * Opens a package file and returns its descriptor, header, id and decoded index, or an error at
 * the first check that fails. Checks run from cheap to costly: file type, magic, header, region
 * sizes, index digest, then index decoding. The layout is header, data region, index, with nothing
 * after it. Frame data is not read here, so a successful open says nothing about whether those
 * bytes are intact.
 */
#include "engine/package_reader.hpp"

#include <fcntl.h>

#include <algorithm>

#include "engine/byte_codec.hpp"
#include "engine/file_io.hpp"
#include "engine/package_limits.hpp"
#include "support/system_error.hpp"

namespace brimhold::engine {

Result<OpenPackage> open_package(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail(system_error());
  }
  OpenPackage package;
  package.fd = UniqueFd(fd);
  auto status = stat_fd(fd);
  if (!status) {
    return fail(status.error());
  }
  if (!S_ISREG(status->st_mode)) {
    return fail("Not a regular file");
  }
  const auto file_bytes = static_cast<std::uint64_t>(status->st_size);
  std::array<std::uint8_t, PACKAGE_HEADER_BYTES> header_bytes{};
  // A file shorter than the header is read only as far as it goes, so the magic can still be
  // compared.
  const auto head = std::span(header_bytes)
                        .first(static_cast<std::size_t>(
                            std::min<std::uint64_t>(file_bytes, PACKAGE_HEADER_BYTES)));
  if (auto read = read_exact_at(fd, 0, head, "Package is truncated"); !read) {
    return fail(read.error());
  }
  // A file that does not even start like a package is named so, however short it is.
  if (head.size() < PACKAGE_MAGIC.size() ||
      !std::equal(PACKAGE_MAGIC.begin(), PACKAGE_MAGIC.end(), head.begin())) {
    return fail(head.empty() ? "Package is truncated" : "Not a Brimhold package");
  }
  if (file_bytes < PACKAGE_HEADER_BYTES) {
    return fail("Package is truncated");
  }
  auto header = decode_package_header(header_bytes);
  if (!header) {
    return fail(header.error());
  }
  package.header = *header;
  package.id = package_id(header_bytes);
  const std::uint64_t after_header = file_bytes - PACKAGE_HEADER_BYTES;
  if (header->index_bytes > MAX_INDEX_BYTES) {
    return fail("Package index is too large");
  }
  // The order matters: the unsigned subtraction cannot wrap once data_bytes is known to fit. With
  // 100 bytes after the header and 70 of data, an index of 40 exceeds the remaining 30 and is
  // refused.
  if (header->data_bytes > after_header ||
      header->index_bytes > after_header - header->data_bytes) {
    return fail("Package is truncated");
  }
  if (header->index_bytes < after_header - header->data_bytes) {
    return fail("Package has bytes after its end");
  }
  // The sizes now add up exactly, so the index ends at the end of the file.
  const std::uint64_t index_start = PACKAGE_HEADER_BYTES + header->data_bytes;
  auto digest = sha256_range(fd, index_start, header->index_bytes);
  if (!digest) {
    return fail(digest.error());
  }
  if (*digest != header->index_sha256) {
    return fail("Package index is corrupt");
  }
  ByteReader in(fd, index_start, header->index_bytes);
  auto index = decode_package_index(in, header->data_bytes, header->format_version);
  if (!index) {
    return fail(std::move(index.error()).context("Package index is invalid"));
  }
  package.index = std::move(*index);
  return package;
}

}  // namespace brimhold::engine
