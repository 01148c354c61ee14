#include "engine/apply/package_applier.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_set>

#include "engine/apply/apply_folders.hpp"
#include "engine/apply/apply_progress.hpp"
#include "engine/apply/checkpoint.hpp"
#include "engine/apply/decode_ahead.hpp"
#include "engine/apply/entry_builder.hpp"
#include "engine/apply/large_file_lanes.hpp"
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
  // For a value no case handles; without a default label, compilers can warn about an enumerator
  // left out.
  return "?";
}

// Makes the entries of a package in order, large files beside the others, records progress in
// the checkpoint folder as files and frames are finished, and checks the finished tree.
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
        progress_(package_.index, folders_.staging, flusher_, options_,
                  [this](const std::string& line) { log(line); }),
        builder_(make_builder()),
        lanes_(large_file_lanes(), [this] { return make_builder(); }) {}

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
    progress_.start_from(checkpoint_);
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
  void log(const std::string& line) {
    if (options_.log) {
      const std::lock_guard lock(log_mutex_);
      options_.log(line);
    }
  }

  std::unique_ptr<EntryBuilder> make_builder() {
    return std::make_unique<EntryBuilder>(package_, folders_.old, outputs_,
                                          [this](const std::string& line) { log(line); });
  }

  // Makes every entry in package order, large files aside (see build_aside), and waits for them.
  Status make_entries() {
    Status made = make_entries_in_order();
    if (!made) {
      lanes_.stop();
      return made;
    }
    return lanes_.finish();
  }

  // On a fresh run, small files are decoded ahead on worker threads; each is still created,
  // written and recorded here, one after the other.
  Status make_entries_in_order() {
    started_aside_.assign(package_.index.entries.size(), false);
    if (!report_.resumed) {
      for (std::uint32_t i = 0; i < package_.index.entries.size(); ++i) {
        if (built_aside(package_.index.entries[i])) {
          waiting_aside_.push_back(i);
        }
      }
    }
    if (auto fed = feed_lanes(); !fed) {
      return fed;
    }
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
          if (auto fed = feed_lanes(); !fed) {
            return fed;
          }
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
    auto kept = entry.method == EntryMethod::Copy ? builder_->still_linked(entry) : false;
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

  void log_entry(std::uint32_t i) {
    const PackageEntry& entry = package_.index.entries[i];
    log(fmt::format("[{}/{}] {} {}", i + 1, report_.files, method_name(entry.method), entry.path));
  }

  // Writes an entry whose whole content is already in memory. entry_finished comes last, so a file
  // that failed to be written or to get its mode is not queued or counted.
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
    if (started_aside_[i]) {
      return {};  // its lane finishes it
    }
    const auto record = [this](std::uint32_t at, FrameWritten& written) {
      return progress_.frame_written(at, written);
    };
    if (report_.resumed && i == checkpoint_.done_entries && checkpoint_.partial_frames > 0) {
      const PartialFile partial{checkpoint_.partial_frames, checkpoint_.partial_bytes,
                                checkpoint_.partial_sha256};
      auto resumed = builder_->resume(i, partial, record);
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
    if (built_aside(entry)) {
      return build_aside(i);
    }
    log_entry(i);
    Status built =
        entry.method == EntryMethod::Copy ? builder_->copy(entry) : builder_->frames(i, record);
    if (!built) {
      return fail(std::move(built.error()).context(fmt::format("Apply {}", entry.path)));
    }
    return entry_finished(i);
  }

  // Large files are built aside, on a lane of their own (see LargeFileLanes), while the entries
  // around them are made. On a fresh run the lanes take them in package order as soon as a lane
  // is free, ahead of their turn.
  bool built_aside(const PackageEntry& entry) const {
    return entry.method != EntryMethod::Copy && entry.size > options_.built_aside_bytes;
  }

  // Starts the large files waiting for a lane while lanes are free. A file built aside that
  // failed ends the run here too.
  Status feed_lanes() {
    if (auto built = lanes_.failure(); !built) {
      return built;
    }
    while (!waiting_aside_.empty() && lanes_.has_free_lane()) {
      if (auto started = build_aside(waiting_aside_.front()); !started) {
        return started;
      }
    }
    return {};
  }

  // Builds entry `i` on a lane, waiting for one to be free, while other entries are made here.
  // Its file is created here, like every other.
  Status build_aside(std::uint32_t i) {
    const PackageEntry& entry = package_.index.entries[i];
    if (!waiting_aside_.empty() && waiting_aside_.front() == i) {
      waiting_aside_.pop_front();
    }
    started_aside_[i] = true;
    log_entry(i);
    auto output = outputs_.create(entry);
    if (!output) {
      return fail(std::move(output.error()).context(fmt::format("Apply {}", entry.path)));
    }
    return lanes_.start(
        [this, i, output = std::move(*output)](EntryBuilder& builder) mutable -> Status {
          const auto record = [this](std::uint32_t at, FrameWritten& written) -> Status {
            if (lanes_.stopping()) {
              return fail("Stopped: another file failed");
            }
            return progress_.frame_written(at, written);
          };
          if (Status built = builder.frames(i, std::move(output), record); !built) {
            return fail(std::move(built.error())
                            .context(fmt::format("Apply {}", package_.index.entries[i].path)));
          }
          return progress_.finished(i);
        });
  }

  Status entry_finished(std::uint32_t i) { return progress_.finished(i); }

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
    return progress_.record_end();
  }

  OpenPackage package_;
  Digest signature_sha256_;
  ApplyFolders folders_;
  const ApplyOptions& options_;
  OutputFiles outputs_;
  OutputFlusher flusher_;
  ApplyProgress progress_;
  std::mutex log_mutex_;
  std::unique_ptr<EntryBuilder> builder_;
  Checkpoint checkpoint_;                    // the record the run started from
  std::deque<std::uint32_t> waiting_aside_;  // large files a lane takes once free, in order
  std::vector<bool> started_aside_;
  ApplyReport report_;
  // Last, so that the builds aside end before what they use goes.
  LargeFileLanes lanes_;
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
