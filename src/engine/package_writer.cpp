#include "engine/package_writer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <map>
#include <optional>

#include "engine/byte_codec.hpp"
#include "engine/delta_window.hpp"
#include "engine/file_io.hpp"
#include "engine/file_mapping.hpp"
#include "engine/frame_encoder.hpp"
#include "engine/package_format.hpp"
#include "engine/safe_tree.hpp"
#include "support/sha256.hpp"
#include "support/system_error.hpp"

namespace brimhold::engine {
namespace {

// A file written under a temporary sibling name and moved into place only when complete; the
// temporary file goes away on every failure path.
class PendingFile {
 public:
  explicit PendingFile(std::filesystem::path target)
      : target_(std::move(target)), temporary_(target_.string() + ".writing") {}
  ~PendingFile() {
    if (!committed_) {
      ::unlink(temporary_.c_str());
    }
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  Status open() {
    int fd =
        ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      return fail(system_error().context(fmt::format("Create {}", temporary_.string())));
    }
    fd_ = UniqueFd(fd);
    return {};
  }
  int fd() const { return fd_.get(); }

  Status commit() {
    if (::fsync(fd_.get()) != 0) {
      return fail(system_error().context(fmt::format("Write {}", temporary_.string())));
    }
    fd_ = UniqueFd();
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
      return fail(system_error().context(fmt::format("Move {} into place", target_.string())));
    }
    committed_ = true;
    return {};
  }

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  UniqueFd fd_;
  bool committed_ = false;
};

// Where one new file comes from.
struct Plan {
  const TreeFile* target = nullptr;
  EntryMethod method = EntryMethod::Compressed;
  const TreeFile* source = nullptr;  // Copy and Delta
};

class PackageBuilder {
 public:
  PackageBuilder(const std::filesystem::path& out, const PackageOptions& options)
      : out_(out), options_(options), encoder_(options.compression_level) {}

  Status start() {
    if (options_.frame_bytes == 0 || options_.frame_bytes > MAX_FRAME_OUTPUT_BYTES ||
        options_.delta_window_bytes == 0 || options_.delta_window_bytes > MAX_DICTIONARY_BYTES) {
      return fail("Invalid frame or window size");
    }
    if (auto opened = out_.open(); !opened) {
      return opened;
    }
    const std::array<std::uint8_t, PACKAGE_HEADER_BYTES> placeholder{};
    return write_all(out_.fd(), placeholder);
  }

  Status add(const Plan& plan, int new_root, int old_root) {
    const TreeFile& target = *plan.target;
    PackageEntry entry;
    entry.path = target.path;
    entry.executable = target.executable;
    entry.method = plan.method;
    entry.size = target.size;
    entry.sha256 = target.sha256;
    if (plan.source != nullptr) {
      entry.source_path = plan.source->path;
      entry.source_size = plan.source->size;
    }
    if (options_.log) {
      options_.log(fmt::format("{} {}", method_name(plan.method), target.path));
    }
    std::vector<Frame> frames;
    if (plan.method != EntryMethod::Copy && target.size > 0) {
      auto encoded = encode_frames(entry, new_root, old_root);
      if (!encoded) {
        return fail(std::move(encoded.error()).context(fmt::format("Package {}", target.path)));
      }
      frames = std::move(*encoded);
    }
    encode_package_entry(index_, entry, frames);
    ++entry_count_;
    frame_count_ += static_cast<std::uint32_t>(frames.size());
    return {};
  }

  Status finish() {
    ByteWriter index;
    encode_index_counts(index, entry_count_, frame_count_);
    index.bytes(index_.span());
    if (index.size() > MAX_INDEX_BYTES || frame_count_ > MAX_PACKAGE_FRAMES) {
      return fail("Package index is too large");
    }
    if (auto put = write_all(out_.fd(), index.span()); !put) {
      return fail(put.error());
    }
    PackageHeader header{data_bytes_, index.size(), sha256(index.span())};
    if (auto put = write_all_at(out_.fd(), 0, encode_package_header(header)); !put) {
      return fail(put.error());
    }
    return out_.commit();
  }

 private:
  static std::string_view method_name(EntryMethod method) {
    switch (method) {
      case EntryMethod::Copy:
        return "copy";
      case EntryMethod::Compressed:
        return "compress";
      case EntryMethod::Delta:
        return "delta";
    }
    return "?";
  }

  Result<std::vector<Frame>> encode_frames(const PackageEntry& entry, int new_root, int old_root) {
    auto input = open_file_beneath(new_root, entry.path);
    if (!input) {
      return fail(input.error());
    }
    UniqueFd old_file;
    std::optional<DeltaWindowFinder> windows;
    if (entry.method == EntryMethod::Delta) {
      auto opened = open_file_beneath(old_root, entry.source_path);
      if (!opened) {
        return fail(opened.error());
      }
      old_file = std::move(*opened);
      auto status = stat_fd(old_file.get());
      if (!status || static_cast<std::uint64_t>(status->st_size) != entry.source_size) {
        return fail(fmt::format("Old file changed while packaging: {}", entry.source_path));
      }
      auto indexed = DeltaWindowFinder::index_old_file(old_file.get(), entry.source_size,
                                                       options_.delta_window_bytes);
      if (!indexed) {
        return fail(std::move(indexed.error()).context(fmt::format("Read {}", entry.source_path)));
      }
      windows = std::move(*indexed);
    }
    auto status = stat_fd(input->get());
    if (!status || static_cast<std::uint64_t>(status->st_size) != entry.size) {
      return fail("File changed while packaging");
    }
    Sha256 hasher;
    std::vector<Frame> frames;
    for (std::uint64_t start = 0; start < entry.size; start += options_.frame_bytes) {
      Frame frame;
      frame.output_bytes = std::min(options_.frame_bytes, entry.size - start);
      auto source = FileMapping::map(input->get(), start, frame.output_bytes);
      if (!source) {
        return fail(source.error());
      }
      hasher.update(source->bytes());
      FileMapping window;
      if (entry.method == EntryMethod::Delta) {
        std::tie(frame.dictionary_offset, frame.dictionary_bytes) =
            windows->window_for(source->bytes(), start, entry.size);
        auto mapped =
            FileMapping::map(old_file.get(), frame.dictionary_offset, frame.dictionary_bytes);
        if (!mapped) {
          return fail(mapped.error());
        }
        window = std::move(*mapped);
      }
      auto written = encoder_.encode(source->bytes(), window.bytes(), out_.fd());
      if (!written) {
        return fail(written.error());
      }
      frame.data_bytes = *written;
      data_bytes_ += *written;
      frames.push_back(frame);
    }
    if (hasher.finish() != entry.sha256) {
      return fail("File changed while packaging");
    }
    return frames;
  }

  PendingFile out_;
  const PackageOptions& options_;
  FrameEncoder encoder_;
  ByteWriter index_;
  std::uint32_t entry_count_ = 0;
  std::uint32_t frame_count_ = 0;
  std::uint64_t data_bytes_ = 0;
};

Status build_package(const std::vector<Plan>& plans, const GameTree& new_tree,
                     const GameTree* old_tree, const std::filesystem::path& out,
                     const PackageOptions& options) {
  auto new_root = open_directory(new_tree.root);
  if (!new_root) {
    return fail(new_root.error());
  }
  UniqueFd old_root;
  if (old_tree != nullptr) {
    auto opened = open_directory(old_tree->root);
    if (!opened) {
      return fail(opened.error());
    }
    old_root = std::move(*opened);
  }
  PackageBuilder builder(out, options);
  if (auto started = builder.start(); !started) {
    return started;
  }
  for (const auto& plan : plans) {
    if (auto added = builder.add(plan, new_root->get(), old_root.get()); !added) {
      return added;
    }
  }
  return builder.finish();
}

}  // namespace

Status write_signature_file(const GameTree& tree, const std::filesystem::path& out) {
  PendingFile file(out);
  if (auto opened = file.open(); !opened) {
    return opened;
  }
  if (auto put = write_all(file.fd(), encode_signature(signature_entries(tree))); !put) {
    return fail(std::move(put.error()).context(fmt::format("Write {}", out.string())));
  }
  return file.commit();
}

Status write_full_package(const GameTree& tree, const std::filesystem::path& out,
                          const PackageOptions& options) {
  std::vector<Plan> plans;
  plans.reserve(tree.files.size());
  for (const auto& file : tree.files) {
    plans.push_back({&file, EntryMethod::Compressed, nullptr});
  }
  return build_package(plans, tree, nullptr, out, options);
}

Status write_patch_package(const GameTree& old_tree, const GameTree& new_tree,
                           const std::filesystem::path& out, const PackageOptions& options) {
  std::map<std::string_view, const TreeFile*> old_by_path;
  std::map<std::pair<std::uint64_t, Digest>, const TreeFile*> old_by_content;
  for (const auto& file : old_tree.files) {
    old_by_path.emplace(file.path, &file);
    old_by_content.emplace(std::pair(file.size, file.sha256), &file);
  }
  std::vector<Plan> plans;
  plans.reserve(new_tree.files.size());
  for (const auto& file : new_tree.files) {
    Plan plan{&file, EntryMethod::Compressed, nullptr};
    auto same_path = old_by_path.find(file.path);
    auto same_content = old_by_content.find(std::pair(file.size, file.sha256));
    if (file.size == 0) {
      // Nothing to store or copy.
    } else if (same_path != old_by_path.end() && same_path->second->size == file.size &&
               same_path->second->sha256 == file.sha256) {
      plan = {&file, EntryMethod::Copy, same_path->second};
    } else if (same_content != old_by_content.end()) {
      plan = {&file, EntryMethod::Copy, same_content->second};
    } else if (same_path != old_by_path.end() && same_path->second->size > 0) {
      plan = {&file, EntryMethod::Delta, same_path->second};
    }
    plans.push_back(plan);
  }
  return build_package(plans, new_tree, &old_tree, out, options);
}

}  // namespace brimhold::engine
