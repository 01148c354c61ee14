/*
 * Plans how each file of the new tree is stored and hands the plans to `build_package`, which
 * writes the package. A full package compresses every file; a patch first looks for an old file to
 * copy or to take a delta against. The plans point into the trees' file lists, so both trees must
 * stay unchanged until `build_package` returns.
 */
#include "engine/pack/package_writer.hpp"

#include <fmt/format.h>

#include <map>

#include "engine/format/signature_file.hpp"
#include "engine/pack/frames_signature.hpp"
#include "engine/pack/package_plan.hpp"
#include "engine/pack/pending_file.hpp"
#include "platform/path_text.hpp"

namespace brimhold::engine {

Status write_signature_file(const GameTree& tree, const std::filesystem::path& out) {
  return write_signature_bytes(encode_signature(signature_entries(tree)), out);
}

Status write_full_package(const GameTree& tree, const std::filesystem::path& out,
                          const PackageOptions& options) {
  std::vector<Plan> plans;
  plans.reserve(tree.files.size());
  for (const auto& file : tree.files) {
    plans.push_back({&file, EntryMethod::Compressed, nullptr, options.compression_level});
  }
  return build_package(std::move(plans), tree, nullptr, out, options);
}

Status write_patch_package(const GameTree& old_tree, const GameTree& new_tree,
                           const std::filesystem::path& out, const PackageOptions& options) {
  std::map<std::string_view, const TreeFile*> old_by_path;
  std::map<std::pair<std::uint64_t, Digest>, const TreeFile*> old_by_content;
  for (const auto& file : old_tree.files) {
    old_by_path.emplace(file.path, &file);
    // `emplace` keeps the first of several old files with equal content: in a tree sorted by path,
    // the copy comes from the lowest path.
    old_by_content.emplace(std::pair(file.size, file.sha256), &file);
  }
  std::vector<Plan> plans;
  plans.reserve(new_tree.files.size());
  for (const auto& file : new_tree.files) {
    Plan plan{&file, EntryMethod::Compressed, nullptr, PATCH_COMPRESSION_LEVEL};
    auto same_path = old_by_path.find(file.path);
    auto same_content = old_by_content.find(std::pair(file.size, file.sha256));
    // Tested first, as an empty old file would otherwise match and turn this into a copy.
    if (file.size == 0) {
      // Nothing to store or copy.
    } else if (same_path != old_by_path.end() && same_path->second->size == file.size &&
               same_path->second->sha256 == file.sha256) {
      plan = {&file, EntryMethod::Copy, same_path->second, 0};
    } else if (same_content != old_by_content.end()) {
      plan = {&file, EntryMethod::Copy, same_content->second, 0};
    } else if (same_path != old_by_path.end() && same_path->second->size > 0) {
      // Content differs here, so the old file serves as the delta's base; an empty one offers
      // nothing to refer to, and the new file stays compressed on its own.
      plan = {&file, EntryMethod::Delta, same_path->second, 0};
    }
    plans.push_back(plan);
  }
  PackageOptions patch_options = options;
  patch_options.earlier_package.clear();  // frames of a full package are never part of a patch
  return build_package(std::move(plans), new_tree, &old_tree, out, patch_options);
}

}  // namespace brimhold::engine
