/*
 * Builds, in the cache, a package that copies the intact installed files and carries only the
 * other files' frames. plan_fetch pairs the signature's entries with the release's files and lays
 * out the index and the list of frames together. worth_fetching weighs the bytes to fetch against
 * the full package, and make_fetched_package hands the plan to FetchedPackage, which resumes,
 * fetches and completes the file. The order of the plan's pieces is also the order of the frames
 * on disk: resuming, appending and the index all depend on it.
 */
#include "install/fetched_package.hpp"

#include <map>

#include "engine/files/file_io.hpp"
#include "engine/pack/index_builder.hpp"
#include "net/download_origin.hpp"
#include "platform/directories.hpp"
#include "platform/file.hpp"
#include "platform/file_length.hpp"
#include "storage/installation_layout.hpp"
#include "storage/managed_files.hpp"
#include "support/sha256.hpp"

namespace brimhold {
namespace {

namespace fs = std::filesystem;

// The release's file of each signature entry, by path, with the same size and digest; nothing
// when the two lists disagree.
std::optional<std::vector<std::size_t>> release_file_of_entries(
    const Release& release, const std::vector<engine::SignatureEntry>& entries) {
  // The loop below walks only the signature's entries, so a release file the signature leaves out
  // shows up here, in the counts.
  if (entries.size() != release.files.size()) {
    return std::nullopt;
  }
  std::map<std::string_view, std::size_t> by_path;
  for (std::size_t f = 0; f < release.files.size(); ++f) {
    by_path.emplace(release.files[f].path, f);
  }
  std::vector<std::size_t> files;
  files.reserve(entries.size());
  for (const engine::SignatureEntry& entry : entries) {
    const auto found = by_path.find(entry.path);
    if (found == by_path.end()) {
      return std::nullopt;
    }
    const FileEntry& file = release.files[found->second];
    if (file.bytes != entry.size || file.sha256 != to_hex(entry.sha256)) {
      return std::nullopt;
    }
    files.push_back(found->second);
  }
  return files;
}

// The method keeps its default here; plan_fetch sets Copy for the entries it takes from installed
// files.
engine::PackageEntry entry_of(const engine::SignatureEntry& signed_entry) {
  engine::PackageEntry entry;
  entry.path = signed_entry.path;
  entry.executable = signed_entry.executable;
  entry.size = signed_entry.size;
  entry.sha256 = signed_entry.sha256;
  return entry;
}

// The package file being made: the header's place, the fetched frames one after the other,
// then the index and the header once every frame is there.
class FetchedPackage {
 public:
  FetchedPackage(const DownloadContext& context, const Release& release, const FetchPlan& plan,
                 const ProgressSink& sink)
      : context_(context), release_(release), plan_(plan), sink_(sink) {}

  Result<std::optional<fs::path>> make() {
    auto url = context_.feed_url.resolve(release_.full.path);
    if (!url) {
      return fail(std::move(url.error()));
    }
    if (auto allowed = check_download_origin(context_, *url); !allowed) {
      return fail(std::move(allowed.error()));
    }
    if (auto opened = open(); !opened) {
      return fail(std::move(opened.error()));
    }
    auto index = engine::encode_package_index(plan_.index, engine::PACKAGE_FORMAT_VERSION);
    if (!index) {
      return fail(std::move(index.error()));
    }
    // The header carries the index's length and digest, so the index is encoded first, and the
    // comparison of headers in is_complete also ties a stored package to this plan's index.
    const engine::PackageHeader header{data_bytes(), index->size(), sha256(*index),
                                       engine::PACKAGE_FORMAT_VERSION};
    const auto header_bytes = engine::encode_package_header(header);
    auto complete = is_complete(header_bytes, index->size());
    if (!complete) {
      return fail(std::move(complete.error()));
    }
    if (*complete) {
      return std::optional(path_);
    }
    auto kept = keep_checked_frames();
    if (!kept) {
      return fail(std::move(kept.error()));
    }
    auto fetched = fetch_from(*kept, *url);
    if (!fetched) {
      return fail(std::move(fetched.error()));
    }
    // An empty path is not a failure: it tells the caller to download the full package.
    if (*fetched == PieceFetch::RangesRefused) {
      return std::optional<fs::path>();
    }
    if (auto finished = finish(*index, header_bytes); !finished) {
      return fail(std::move(finished.error()));
    }
    return std::optional(path_);
  }

 private:
  std::uint64_t data_bytes() const { return plan_.fetch_bytes; }

  Status open() {
    const fs::path cache = context_.install_root / CACHE_DIRECTORY;
    if (auto refused = refuse_links_in_path(cache); !refused) {
      return refused;
    }
    if (auto created = platform::make_directories(cache); !created) {
      return created;
    }
    // Named by the full package's digest, not by the plan: a run with other kept files opens the
    // same file, and keep_checked_frames finds out how much of it still fits.
    path_ = cache / (release_.full.sha256 + ".fetched");
    if (auto refused = refuse_links_in_path(path_); !refused) {
      return refused;
    }
    auto file = platform::open_or_create(path_);
    if (!file) {
      return fail(std::move(file.error()));
    }
    file_ = std::move(*file);
    return {};
  }

  // A package an earlier run completed for this very plan is used as it is: the engine checks
  // every frame against its digest.
  Result<bool> is_complete(std::span<const std::uint8_t> header_bytes, std::uint64_t index_bytes) {
    auto attributes = file_.attributes();
    if (!attributes) {
      return fail(std::move(attributes.error()));
    }
    if (attributes->size != engine::PACKAGE_HEADER_BYTES + data_bytes() + index_bytes) {
      return false;
    }
    std::vector<std::uint8_t> stored(header_bytes.size());
    // A header that cannot be read counts as an incomplete package: the file is made again instead
    // of failing the run.
    if (!engine::read_exact_at(file_, 0, stored, "Unexpected end of file")) {
      return false;
    }
    return std::ranges::equal(stored, header_bytes);
  }

  // Keeps the frames at the start of the data that are those of the plan, each checked against
  // its digest, and cuts the file after them. Returns how many pieces are kept.
  Result<std::size_t> keep_checked_frames() {
    auto attributes = file_.attributes();
    if (!attributes) {
      return fail(std::move(attributes.error()));
    }
    const std::uint64_t size = attributes->size;
    std::uint64_t end = engine::PACKAGE_HEADER_BYTES;
    std::size_t kept = 0;
    // Stops at the first frame that is short or differs, since appending can only go on from an
    // unbroken start. With pieces of 100, 200 and 300 bytes and 250 bytes after the header, the
    // first is kept if its digest matches, the second finds only 150 bytes left, and the file is
    // cut to the header plus 100: the result is 1 and kept_bytes_ is 100.
    for (; kept < plan_.pieces.size(); ++kept) {
      if (sink_.paused()) {
        return paused();
      }
      const SignedPiece& piece = plan_.pieces[kept];
      // The test of size against end comes first because the subtraction is unsigned: for a new,
      // empty file it would wrap round to a huge remainder.
      if (size < end || size - end < piece.bytes) {
        break;
      }
      // A range that cannot be read is treated like a wrong digest: the frame is fetched again.
      auto digest = engine::sha256_range(file_, end, piece.bytes);
      if (!digest || *digest != piece.sha256) {
        break;
      }
      end += piece.bytes;
    }
    // Also gives a new file the header's place, as zeros until the header is written.
    if (auto cut = platform::set_file_length(file_, end); !cut) {
      return fail(std::move(cut.error()));
    }
    kept_bytes_ = end - engine::PACKAGE_HEADER_BYTES;
    return kept;
  }

  // Appends the pieces from first_piece on. keep_checked_frames must have cut the file right after
  // the last kept frame, because appending writes at the file's end. When every piece is kept, or
  // the plan has none, no request is made.
  Result<PieceFetch> fetch_from(std::size_t first_piece, const Url& url) {
    if (first_piece == plan_.pieces.size()) {
      return PieceFetch::Fetched;
    }
    auto appending = platform::open_for_appending(path_);
    if (!appending) {
      return fail(std::move(appending.error()));
    }
    const PieceProgress progress{kept_bytes_, plan_.fetch_bytes};
    auto fetched = fetch_signed_pieces(context_, url, release_.full.bytes,
                                       std::span(plan_.pieces).subspan(first_piece), *appending,
                                       progress, sink_);
    // A failed close is reported only when the fetch succeeded, so that it does not replace the
    // fetch's own error.
    if (auto closed = appending->close(); !closed && fetched) {
      return fail(std::move(closed.error()));
    }
    return fetched;
  }

  Status finish(const std::vector<std::uint8_t>& index,
                std::span<const std::uint8_t> header_bytes) {
    const std::uint64_t index_at = engine::PACKAGE_HEADER_BYTES + data_bytes();
    if (auto put = engine::write_all_at(file_, index_at, index); !put) {
      return put;
    }
    if (auto cut = platform::set_file_length(file_, index_at + index.size()); !cut) {
      return cut;
    }
    // The header goes last, once everything it names is on the disk: a package found with its
    // header (is_complete) is whole whatever moment the power went.
    if (auto synced = file_.sync(); !synced) {
      return synced;
    }
    if (auto put = engine::write_all_at(file_, 0, header_bytes); !put) {
      return put;
    }
    return file_.sync();
  }

  // References to the arguments of make_fetched_package: the object must not outlive that call.
  const DownloadContext& context_;
  const Release& release_;
  const FetchPlan& plan_;
  const ProgressSink& sink_;
  fs::path path_;
  platform::File file_;
  std::uint64_t kept_bytes_ = 0;
};

}  // namespace

std::optional<FetchPlan> plan_fetch(const Release& release, const engine::SignatureFile& signature,
                                    const KeptFiles& kept) {
  if (!signature.full_frames || kept.sources.size() != release.files.size()) {
    return std::nullopt;
  }
  const auto files = release_file_of_entries(release, signature.entries);
  if (!files) {
    return std::nullopt;
  }
  FetchPlan plan;
  engine::IndexBuilder index(signature.sha256);
  std::vector<engine::Frame> frames;
  for (std::size_t e = 0; e < signature.entries.size(); ++e) {
    engine::PackageEntry entry = entry_of(signature.entries[e]);
    // kept.sources follows the order of release.files, while this loop follows the signature's: if
    // entry 0 is the release's file 1, its source is sources[1].
    const std::optional<std::string>& source = kept.sources[(*files)[e]];
    frames.clear();
    // An empty file takes the other branch even when it was kept, so it never becomes a Copy
    // entry.
    if (source && entry.size > 0) {
      entry.method = engine::EntryMethod::Copy;
      entry.source_path = *source;
      entry.source_size = entry.size;
    } else {
      for (const engine::PackageFrameSpan& span : signature.full_frames->files[e]) {
        // One frame outside the full package or over the piece limit drops the whole plan, not
        // just this file.
        if (span.package_offset + span.data_bytes > release.full.bytes ||
            span.data_bytes > MAX_SIGNED_PIECE_BYTES) {
          return std::nullopt;
        }
        plan.pieces.push_back({span.package_offset, span.data_bytes, span.data_sha256});
        plan.fetch_bytes += span.data_bytes;
        frames.push_back({span.data_bytes, span.output_bytes, 0, 0, span.data_sha256});
      }
    }
    index.add(std::move(entry), frames);
  }
  plan.index = index.index();
  return plan;
}

bool worth_fetching(const FetchPlan& plan, const Release& release) {
  // Integer division rounds the half down: of a full package of 101 bytes, 50 may be fetched but
  // not 51.
  return plan.fetch_bytes <= release.full.bytes / 2;
}

Result<std::optional<fs::path>> make_fetched_package(const DownloadContext& context,
                                                     const Release& release, const FetchPlan& plan,
                                                     const ProgressSink& sink) {
  return FetchedPackage(context, release, plan, sink).make();
}

}  // namespace brimhold
