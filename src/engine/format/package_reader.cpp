/*
 * Opens a package file and returns it with its header and index decoded, or the error of the first
 * check that fails. The checks go from cheap to costly: file kind, magic, header, then the sizes
 * the header declares against the real file size, and only after that is the index read. The
 * format version picks one of two index readers, and both compare the index's SHA-256 with the
 * header's before they decode it. The data region is not hashed here.
 */
#include "engine/format/package_reader.hpp"

#include <algorithm>

#include "engine/files/file_io.hpp"
#include "engine/format/byte_codec.hpp"
#include "engine/format/compact_index.hpp"
#include "engine/format/package_limits.hpp"
#include "platform/file_status.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {

namespace {

// Formats 1 to 3: the index read through a bounded buffer, once for its digest and once for its
// entries.
Result<PackageIndex> read_full_index(const platform::File& file, const PackageHeader& header) {
  // The index follows the data region directly. The sum cannot wrap, because open_package has
  // already fitted both sizes into the real file size.
  const std::uint64_t index_start = PACKAGE_HEADER_BYTES + header.data_bytes;
  auto digest = sha256_range(file, index_start, header.index_bytes);
  if (!digest) {
    return fail(digest.error());
  }
  if (*digest != header.index_sha256) {
    return fail("Package index is corrupt");
  }
  ByteReader in(file, index_start, header.index_bytes);
  return with_context(decode_package_index(in, header.data_bytes, header.format_version),
                      "Package index is invalid");
}

// Format 4: the compressed index read whole and checked against its digest before it is
// decompressed, then read against the signature file.
Result<PackageIndex> read_compact_index(const platform::File& file, const PackageHeader& header,
                                        const SignatureFile* signature) {
  // This allocation is bounded: open_package has refused an index above MAX_INDEX_BYTES or one
  // reaching past the end of the file.
  std::vector<std::uint8_t> stored(static_cast<std::size_t>(header.index_bytes));
  if (auto read = read_exact_at(file, PACKAGE_HEADER_BYTES + header.data_bytes, stored,
                                "Package is truncated");
      !read) {
    return fail(read.error());
  }
  if (sha256(stored) != header.index_sha256) {
    return fail("Package index is corrupt");
  }
  auto decoded = decompress_index(stored);
  if (!decoded) {
    return fail(std::move(decoded.error()).context("Package index is invalid"));
  }
  stored = {};
  ByteReader in(*decoded);
  return with_context(decode_package_index(in, header.data_bytes, header.format_version, signature),
                      "Package index is invalid");
}

}  // namespace

Result<OpenPackage> open_package(const std::filesystem::path& path,
                                 const SignatureFile* signature) {
  auto opened = platform::open_for_reading(path);
  if (!opened) {
    return fail(std::move(opened.error()));
  }
  OpenPackage package;
  package.file = std::move(*opened);
  const platform::File& file = package.file;
  auto status = platform::file_status(file);
  if (!status) {
    return fail(status.error());
  }
  if (status->kind != platform::FileKind::Regular) {
    return fail("Not a regular file");
  }
  const std::uint64_t file_bytes = status->size;
  // Reads only as many header bytes as the file has, so that a short file still gets its magic
  // compared and the error can tell a foreign file from a cut one.
  std::array<std::uint8_t, PACKAGE_HEADER_BYTES> header_bytes{};
  const auto head = std::span(header_bytes)
                        .first(static_cast<std::size_t>(
                            std::min<std::uint64_t>(file_bytes, PACKAGE_HEADER_BYTES)));
  if (auto read = read_exact_at(file, 0, head, "Package is truncated"); !read) {
    return fail(read.error());
  }
  // A file that does not even start like a package is named so, however short it is.
  if (head.size() < PACKAGE_MAGIC.size() ||
      !std::equal(PACKAGE_MAGIC.begin(), PACKAGE_MAGIC.end(), head.begin())) {
    return fail(head.empty() ? "Package is truncated" : "Not a Brimhold package");
  }
  // The magic matched but the header is cut short; the rest of header_bytes is still zeros and
  // must not be decoded.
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
  // Compared by subtraction, so that huge declared sizes cannot wrap a sum. With 1000 bytes after
  // the header and data_bytes 900, an index of 150 is truncated, one of 60 leaves bytes after the
  // end, and only 100 passes.
  if (header->data_bytes > after_header ||
      header->index_bytes > after_header - header->data_bytes) {
    return fail("Package is truncated");
  }
  if (header->index_bytes < after_header - header->data_bytes) {
    return fail("Package has bytes after its end");
  }
  auto index = is_compact_format(header->format_version)
                   ? read_compact_index(file, *header, signature)
                   : read_full_index(file, *header);
  if (!index) {
    return fail(std::move(index.error()));
  }
  package.index = std::move(*index);
  return package;
}

}  // namespace brimhold::engine
