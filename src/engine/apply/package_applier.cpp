#include "engine/apply/package_applier.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "engine/apply/apply_folders.hpp"
#include "engine/apply/checkpoint.hpp"
#include "engine/apply/decode_ahead.hpp"
#include "engine/apply/entry_builder.hpp"
#include "engine/apply/output_files.hpp"
#include "engine/apply/output_flusher.hpp"
#include "engine/apply/signature_check.hpp"
#include "engine/apply/start_point.hpp"
#include "engine/files/safe_tree.hpp"
#include "engine/format/package_reader.hpp"
#include "engine/format/tree_rules.hpp"
#include "platform/path_text.hpp"
#include "support/parallel_jobs.hpp"

namespace brimhold::engine {
namespace {

std::string short_id(const Digest& id) {
  return to_hex(id).substr(0, 16);
}

std::string_view method_name(EntryMethod method) {
  switch (method) {
    case EntryMethod::Copy:
      return "copy";
    case EntryMethod::Compressed:
      return "unpack";
    case EntryMethod::Delta:
      return "patch";
  }
  return "?";
}

// Makes the entries of a package in order, records progress in the checkpoint folder as files
// and frames are finished, and checks the finished tree.
class Applier {
 public:
  Applier(OpenPackage package, Digest signature_sha256, ApplyFolders folders,
          const ApplyOptions& options)
      : package_(std::move(package)),
        signature_sha256_(signature_sha256),
        folders_(std::move(folders)),
        options_(options),
        outputs_(folders_.output),
        flusher_(folders_.output, package_.index),
        builder_(package_, folders_.old, outputs_, [this](const std::string& line) { log(line); }) {
  }

  Result<ApplyReport> run() {
    if (auto started = flusher_.start(); !started) {
      return fail(started.error());
    }
    for (const auto& entry : package_.index.entries) {
      report_.bytes += entry.size;
    }
    report_.files = static_cast<std::uint32_t>(package_.index.entries.size());
    log(fmt::format("Package {}: {} files, {} bytes", short_id(package_.id), report_.files,
                    report_.bytes));
    auto start = find_start_point(folders_, package_, signature_sha256_,
                                  [this](const std::string& line) { log(line); });
    if (!start) {
      return fail(start.error());
    }
    checkpoint_ = start->checkpoint;
    report_.resumed = start->resumed;
    if (auto made = make_entries(); !made) {
      return fail(made.error());
    }
    if (auto finished = finish(); !finished) {
      return fail(finished.error());
    }
    log(fmt::format("Done: {} files, {} bytes; {} kept from an earlier run", report_.files,
                    report_.bytes, report_.reused));
    return report_;
  }

 private:
  void log(const std::string& line) const {
    if (options_.log) {
      options_.log(line);
    }
  }

  // Makes every entry in package order. On a fresh run, small files are decoded ahead on worker
  // threads; each file is still created, written and recorded here, one after the other.
  Status make_entries() {
    const std::vector<EntryRun> runs = entry_runs(package_.index, report_.resumed);
    std::vector<FrameDecoder> decoders(DECODE_AHEAD_WORKERS);
    return run_ordered<DecodedAhead>(
        runs.size(), DECODE_AHEAD_WORKERS, DECODED_AHEAD_BYTES,
        [&](std::size_t r) { return runs[r].ahead ? runs[r].bytes : 0; },
        [&](unsigned worker, std::size_t r) -> Result<DecodedAhead> {
          return runs[r].ahead ? decode_ahead(decoders[worker], package_, folders_.old, runs[r])
                               : DecodedAhead{};
        },
        [&](std::size_t r, DecodedAhead decoded) -> Status {
          const EntryRun& run = runs[r];
          if (run.group != NO_GROUP) {
            return write_group(run, std::move(decoded));
          }
          if (!run.ahead) {
            return make_entry(run.first);
          }
          std::size_t at = 0;
          for (std::uint32_t i = run.first; i < run.first + run.count; ++i) {
            const auto size = static_cast<std::size_t>(package_.index.entries[i].size);
            if (auto written = write_decoded(i, std::span(decoded.bytes.get() + at, size));
                !written) {
              return written;
            }
            at += size;
          }
          return {};
        });
  }

  // Writes the files of a frame group from its decoded frame, each checked already, and makes the
  // entries between them (copies, empty files) in place. On a resumed run a file an earlier run
  // finished is kept, and the group is decoded here only once a file has to be made again.
  Status write_group(const EntryRun& run, DecodedAhead decoded) {
    for (std::uint32_t i = run.first; i < run.first + run.count; ++i) {
      const PackageEntry& entry = package_.index.entries[i];
      if (entry.group != run.group) {
        if (auto made = make_entry(i); !made) {
          return made;
        }
        continue;
      }
      if (report_.resumed) {
        auto kept = keep_finished(i);
        if (!kept) {
          return fail(kept.error());
        }
        if (*kept) {
          continue;
        }
      }
      if (!decoded.bytes) {
        FrameDecoder decoder;
        auto made = decode_group(decoder, package_, folders_.old, run.group);
        if (!made) {
          return fail(made.error());
        }
        decoded = std::move(*made);
      }
      const auto bytes = std::span<const std::uint8_t>(decoded.bytes.get() + entry.group_offset,
                                                       static_cast<std::size_t>(entry.size));
      if (auto written = write_decoded(i, bytes); !written) {
        return written;
      }
    }
    return {};
  }

  // On a resumed run: keeps entry `i` as an earlier run finished it, if it is intact, and
  // records it finished.
  Result<bool> keep_finished(std::uint32_t i) {
    const PackageEntry& entry = package_.index.entries[i];
    auto kept = entry.method == EntryMethod::Copy ? builder_.still_linked(entry) : false;
    if (kept && !*kept) {
      kept = outputs_.keep_finished(entry);
    }
    if (!kept) {
      return fail(std::move(kept.error()).context(fmt::format("Inspect {}", entry.path)));
    }
    if (!*kept) {
      return false;
    }
    ++report_.reused;
    if (auto finished = entry_finished(i); !finished) {
      return fail(finished.error());
    }
    return true;
  }

  void log_entry(std::uint32_t i) const {
    const PackageEntry& entry = package_.index.entries[i];
    log(fmt::format("[{}/{}] {} {}", i + 1, report_.files, method_name(entry.method), entry.path));
  }

  Status write_decoded(std::uint32_t i, std::span<const std::uint8_t> bytes) {
    const PackageEntry& entry = package_.index.entries[i];
    log_entry(i);
    auto output = outputs_.create(entry);
    if (!output) {
      return fail(std::move(output.error()).context(fmt::format("Apply {}", entry.path)));
    }
    if (auto put = output->write_all(bytes); !put) {
      return fail(std::move(put.error())
                      .context("Write output file")
                      .context(fmt::format("Apply {}", entry.path)));
    }
    if (auto moded = OutputFiles::set_mode(*output, entry); !moded) {
      return fail(std::move(moded.error()).context(fmt::format("Apply {}", entry.path)));
    }
    return entry_finished(i);
  }

  Status make_entry(std::uint32_t i) {
    const PackageEntry& entry = package_.index.entries[i];
    const auto record = [this](std::uint32_t at, FrameWritten& written) {
      return at >= checkpoint_.done_entries ? record_partial_entry(at, written) : Status{};
    };
    if (report_.resumed && i == checkpoint_.done_entries && checkpoint_.partial_frames > 0) {
      const PartialFile partial{checkpoint_.partial_frames, checkpoint_.partial_bytes,
                                checkpoint_.partial_sha256};
      auto resumed = builder_.resume(i, partial, record);
      if (!resumed) {
        return fail(std::move(resumed.error()).context(fmt::format("Apply {}", entry.path)));
      }
      if (*resumed) {
        return entry_finished(i);
      }
    } else if (report_.resumed) {
      auto kept = keep_finished(i);
      if (!kept) {
        return fail(kept.error());
      }
      if (*kept) {
        return {};
      }
    }
    log_entry(i);
    Status built =
        entry.method == EntryMethod::Copy ? builder_.copy(entry) : builder_.frames(i, record);
    if (!built) {
      return fail(std::move(built.error()).context(fmt::format("Apply {}", entry.path)));
    }
    return entry_finished(i);
  }

  // Records progress now and then.
  Status entry_finished(std::uint32_t i) {
    const PackageEntry& entry = package_.index.entries[i];
    flusher_.finished(i);
    ++files_since_checkpoint_;
    // What a record inside this file already holds is not counted again.
    const bool recorded_inside = checkpoint_.done_entries == i && checkpoint_.partial_frames > 0;
    bytes_since_checkpoint_ += entry.size - (recorded_inside ? checkpoint_.partial_bytes : 0);
    if (i + 1 <= checkpoint_.done_entries) {
      return {};
    }
    if (files_since_checkpoint_ < files_between_checkpoints() &&
        bytes_since_checkpoint_ < options_.checkpoint_every_bytes) {
      return {};
    }
    return record_done(i + 1);
  }

  std::uint32_t files_between_checkpoints() const {
    return std::max(options_.checkpoint_every_files,
                    std::min(options_.checkpoint_most_files, checkpoint_.done_entries / 2));
  }

  Status record_done(std::uint32_t done) {
    if (auto flushed = flusher_.flush_finished(); !flushed) {
      return flushed;
    }
    checkpoint_.done_entries = done;
    checkpoint_.partial_frames = 0;
    checkpoint_.partial_bytes = 0;
    checkpoint_.partial_sha256 = {};
    files_since_checkpoint_ = 0;
    bytes_since_checkpoint_ = 0;
    if (auto written = write_checkpoint(folders_.staging, checkpoint_); !written) {
      return written;
    }
    log(fmt::format("Checkpoint: {} of {} files done", done, report_.files));
    return {};
  }

  // A record inside entry `i` after a written frame. It also calls every earlier entry finished
  // (they are, in order), unless an earlier record already said more.
  Status record_partial_entry(std::uint32_t i, FrameWritten& done) {
    const PackageEntry& entry = package_.index.entries[i];
    if (auto flushed = flusher_.flush_finished(); !flushed) {
      return flushed;
    }
    checkpoint_.done_entries = i;
    files_since_checkpoint_ = 0;
    bytes_since_checkpoint_ = 0;
    checkpoint_.partial_frames = done.frame + 1;
    checkpoint_.partial_bytes = done.end;
    checkpoint_.partial_sha256 = done.hash.finish();
    if (auto written = write_checkpoint(folders_.staging, checkpoint_); !written) {
      return written;
    }
    log(fmt::format("Checkpoint: {} frame {} of {} done", entry.path, done.frame + 1,
                    entry.frame_count));
    return {};
  }

  // Checks that the output folder holds nothing but the target tree, flushes it to the disk and
  // records the end (after the flush, which leaves the record nothing more to flush).
  Status finish() {
    std::unordered_set<std::string_view> expected;
    expected.reserve(package_.index.entries.size());
    for (const auto& entry : package_.index.entries) {
      expected.insert(entry.path);
    }
    auto walked = walk_tree(
        folders_.output, [&](const std::string& relative, const platform::FolderEntry&) -> Status {
          if (is_launcher_name(relative.substr(0, relative.find('/')))) {
            return {};
          }
          if (!expected.contains(relative)) {
            return fail(fmt::format("Unexpected file in the output folder: {}", relative));
          }
          return {};
        });
    if (!walked) {
      return fail(std::move(walked.error()).context("Check output folder"));
    }
    if (auto flushed = flusher_.flush_all(); !flushed) {
      return flushed;
    }
    if (checkpoint_.done_entries < report_.files || checkpoint_.partial_frames != 0) {
      return record_done(report_.files);
    }
    return {};
  }

  OpenPackage package_;
  Digest signature_sha256_;
  ApplyFolders folders_;
  const ApplyOptions& options_;
  OutputFiles outputs_;
  OutputFlusher flusher_;
  EntryBuilder builder_;
  Checkpoint checkpoint_;
  ApplyReport report_;
  std::uint32_t files_since_checkpoint_ = 0;
  std::uint64_t bytes_since_checkpoint_ = 0;
};

}  // namespace

Result<ApplyReport> apply_package(const ApplyPaths& paths, const ApplyOptions& options) {
  // The signature file first: a package of format 4 takes its files' paths, sizes and digests
  // from it.
  const auto signature_context = [&] {
    return fmt::format("Read signature file {}", platform::path_text(paths.signature));
  };
  auto signature = read_signature_file(paths.signature);
  if (!signature) {
    return fail(std::move(signature.error()).context(signature_context()));
  }
  auto package = open_package(paths.package, &*signature);
  if (!package) {
    return fail(std::move(package.error())
                    .context(fmt::format("Read package {}", platform::path_text(paths.package))));
  }
  if (auto checked = check_signature(*signature, package->index); !checked) {
    return fail(std::move(checked.error()).context(signature_context()));
  }
  auto folders = open_apply_folders(paths);
  if (!folders) {
    return fail(folders.error());
  }
  Applier applier(std::move(*package), signature->sha256, std::move(*folders), options);
  return applier.run();
}

}  // namespace brimhold::engine
