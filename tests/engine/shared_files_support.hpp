#pragma once

// A patch whose unchanged files the engine can share with the old tree, written and applied in
// one folder: the old tree, its patch to the new one, the output and the engine's log.

#include <filesystem>
#include <string>
#include <vector>

#include "engine/apply/package_applier.hpp"
#include "engine/engine_test_support.hpp"
#include "support/error.hpp"

namespace brimhold::engine::testing {

class SharedFilesPatch {
 public:
  // 1.0 and 1.1 of a small game: one file kept, one moved, one kept with another mode (its
  // execute permission taken away), one changed.
  static std::vector<FileSpec> old_files();
  static std::vector<FileSpec> new_files();

  // Writes the old tree, the patch and its signature file below `dir`.
  explicit SharedFilesPatch(std::filesystem::path dir);

  Result<ApplyReport> apply();

  std::filesystem::path old_path(const std::string& relative) const {
    return dir_ / "old" / relative;
  }
  std::filesystem::path out_path(const std::string& relative) const {
    return dir_ / "out" / relative;
  }
  std::filesystem::path out() const { return dir_ / "out"; }
  // Whether the output's `relative` is the old tree's `from` itself (a hard link).
  bool linked(const std::string& relative, const std::string& from) const;
  // Whether the log of the latest run has a line holding `text`.
  bool logged(const std::string& text) const;

 private:
  std::filesystem::path dir_;
  std::vector<std::string> log_;
};

}  // namespace brimhold::engine::testing
