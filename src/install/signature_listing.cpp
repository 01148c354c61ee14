/*
 * Compares a signature file's entries with the release's file list, first by count, then entry by
 * entry through a map keyed by path. The first difference ends the check and is reported as a
 * detail under one common message.
 */
#include "install/signature_listing.hpp"

#include <fmt/format.h>

#include <string_view>
#include <unordered_map>

#include "engine/format/signature_file.hpp"
#include "support/hex.hpp"

namespace brimhold {
namespace {

constexpr const char* MISMATCH_MESSAGE =
    "The release's signature file does not list the release's files; the release cannot be "
    "installed until the publisher corrects it";

Status mismatch(std::string detail) {
  return fail(Error(std::move(detail)).context(MISMATCH_MESSAGE));
}

}  // namespace

Status check_signature_lists_release(const std::filesystem::path& signature,
                                     const Release& release) {
  auto listed = engine::read_signature_file(signature);
  if (!listed) {
    return fail(std::move(listed.error()).context("Read the release's signature file"));
  }
  // Cheap test before any lookup: 12 listed files against 11 in the release stop here.
  if (listed->entries.size() != release.files.size()) {
    return mismatch(fmt::format("The signature file lists {} files and the release {}",
                                listed->entries.size(), release.files.size()));
  }
  // The keys and pointers refer into `release.files`, which must stay unchanged while the map is
  // in use.
  std::unordered_map<std::string_view, const FileEntry*> files;
  files.reserve(release.files.size());
  for (const FileEntry& file : release.files) {
    files.emplace(file.path, &file);
  }
  for (const engine::SignatureEntry& entry : listed->entries) {
    const auto found = files.find(entry.path);
    if (found == files.end()) {
      return mismatch(
          fmt::format("The signature file lists {}, which the release does not", entry.path));
    }
    const FileEntry& file = *found->second;
    if (entry.size != file.bytes) {
      return mismatch(
          fmt::format("The signature file gives {} as {} bytes and the release as {} bytes",
                      entry.path, entry.size, file.bytes));
    }
    // The release keeps its digest as hex text, so it is decoded before comparing. Text that does
    // not decode is reported as a mismatch too.
    auto digest = decode_sha256_hex(file.sha256);
    if (!digest || *digest != entry.sha256) {
      return mismatch(
          fmt::format("The signature file gives {} another SHA-256 than the release", entry.path));
    }
  }
  return {};
}

}  // namespace brimhold
