/*
 * Keeps a map from paths to stamped digests in a binary file that checks itself: a header, the
 * entries, then a SHA-256 of all that precedes it. write_digest_memo lays the fields down in the
 * order in which decode takes them up, so the two must change together. Reading reports no errors:
 * a missing, oversized, damaged or foreign file gives an empty memo, which callers cannot tell
 * from one without entries.
 */
#include "publish/digest_memo_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "engine/format/byte_codec.hpp"
#include "engine/format/package_limits.hpp"
#include "platform/attributes.hpp"
#include "platform/file.hpp"
#include "platform/file_status.hpp"
#include "platform/known_folders.hpp"
#include "publish/files.hpp"
#include "support/sha256.hpp"

namespace brimhold::publish {
namespace {

// "BRMDGST" and 0x1A, then the layout version.
constexpr std::string_view MAGIC = "BRMDGST\x1a";
// A file with another number is read as an empty memo, so a changed layout needs a new number but
// no conversion.
constexpr std::uint32_t VERSION = 1;
// Path, stamp and digest of the most files a game holds, with room to spare.
constexpr std::uint64_t MAX_MEMO_BYTES = 64ULL << 20;

// Five 64-bit values, 40 bytes a stamp, in the order decode_stamp reads them. Swapping two fields
// in only one of the functions would go unnoticed by the file's digest.
void encode_stamp(engine::ByteWriter& out, const engine::FileStamp& stamp) {
  out.u64(stamp.device);
  out.u64(stamp.inode);
  out.u64(stamp.size);
  out.u64(stamp.modified_ns);
  out.u64(stamp.changed_ns);
}

engine::FileStamp decode_stamp(engine::ByteReader& in) {
  engine::FileStamp stamp;
  stamp.device = in.u64();
  stamp.inode = in.u64();
  stamp.size = in.u64();
  stamp.modified_ns = in.u64();
  stamp.changed_ns = in.u64();
  return stamp;
}

engine::DigestMemo decode(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t DIGEST_BYTES = 32;
  // The least that passes is 8 bytes of magic and 32 of digest, 40 in all. With fewer than 32
  // bytes the subtraction below would wrap round.
  if (bytes.size() < MAGIC.size() + DIGEST_BYTES) {
    return {};
  }
  const auto body = bytes.first(bytes.size() - DIGEST_BYTES);
  // Compared before any field is parsed, so lengths and counts from a damaged file are not acted
  // on.
  if (!std::ranges::equal(bytes.last(DIGEST_BYTES), sha256(body))) {
    return {};
  }
  engine::ByteReader in(body);
  const std::string magic = in.text(MAGIC.size());
  const std::uint32_t version = in.u32();
  const std::uint32_t count = in.u32();
  if (in.failed() || magic != MAGIC || version != VERSION || count > engine::MAX_PACKAGE_FILES) {
    return {};
  }
  engine::DigestMemo memo;
  // Running out of bytes ends the loop early, and the check after it then drops the entries
  // already taken as well.
  for (std::uint32_t i = 0; i < count && !in.failed(); ++i) {
    std::string path = in.text(in.u16());
    engine::StampedDigest entry;
    entry.stamp = decode_stamp(in);
    entry.sha256 = in.digest_value();
    memo.insert_or_assign(std::move(path), entry);
  }
  // A count of 2 followed by three entries leaves bytes over; the whole memo is then dropped
  // rather than used in part.
  if (in.failed() || in.remaining() != 0) {
    return {};
  }
  return memo;
}

// A file in `folder_name` of the publisher's local data, named for `folder`'s absolute path
// with links resolved.
Result<std::filesystem::path> memo_path_for(std::string_view folder_name,
                                            const std::filesystem::path& folder) {
  auto data = platform::local_data_folder();
  if (!data) {
    return fail(std::move(data.error()));
  }
  std::error_code error;
  // The weak form accepts a path whose last parts do not exist, and still resolves links in the
  // part that does.
  const auto absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(folder), error);
  if (error) {
    return fail(fmt::format("Resolve {}: {}", folder.string(), error.message()));
  }
  // Hashing turns a path of any length, separators included, into one file name of fixed length.
  return *data / "brimhold-publish" / folder_name / sha256_hex(absolute.string());
}

}  // namespace

Result<std::filesystem::path> digest_memo_path(const std::filesystem::path& game_folder) {
  return memo_path_for("digests", game_folder);
}

Result<std::filesystem::path> package_memo_path(const std::filesystem::path& content_root) {
  return memo_path_for("packages", content_root);
}

std::optional<engine::FileStamp> regular_file_stamp_at(const std::filesystem::path& path) {
  auto attributes = platform::attributes_without_following(path);
  if (!attributes || !*attributes || (*attributes)->kind != platform::FileKind::Regular) {
    return std::nullopt;
  }
  auto file = platform::open_for_reading(path);
  if (!file) {
    return std::nullopt;
  }
  auto status = platform::file_status(*file);
  // Asked again of the open file, since the name may have come to stand for something else after
  // the first look. The stamp, too, comes from the open file.
  if (!status || status->kind != platform::FileKind::Regular) {
    return std::nullopt;
  }
  return engine::stamp_of(*status);
}

engine::DigestMemo read_digest_memo(const std::filesystem::path& file) {
  // One byte past the limit is enough to tell an oversized file from one of exactly 64 MiB.
  auto bytes = read_file_prefix(file, MAX_MEMO_BYTES + 1);
  if (!bytes || bytes->size() > MAX_MEMO_BYTES) {
    return {};
  }
  return decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

Status write_digest_memo(const std::filesystem::path& file, const engine::DigestMemo& memo) {
  engine::ByteWriter out;
  out.bytes(std::span(reinterpret_cast<const std::uint8_t*>(MAGIC.data()), MAGIC.size()));
  out.u32(VERSION);
  out.u32(static_cast<std::uint32_t>(memo.size()));
  for (const auto& [path, entry] : memo) {
    out.short_text(path);
    encode_stamp(out, entry.stamp);
    out.bytes(entry.sha256);
  }
  // Covers the magic, version and count as well as the entries, matching decode, which hashes all
  // but the last 32 bytes.
  out.bytes(sha256(out.span()));
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) {
    return fail(fmt::format("Create {}: {}", file.parent_path().string(), error.message()));
  }
  return write_checked_file_replacing(file, out.data());
}

}  // namespace brimhold::publish
