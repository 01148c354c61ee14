#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brimhold::testing {

// A fresh folder under the system's temporary directory, removed with everything in it when
// the owner goes out of scope.
class TempDir {
 public:
  TempDir();
  // The same under `parent`, an existing folder.
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// Creates a new folder named `prefix` and a random part under the system's temporary folder,
// and returns its path; the caller removes it.
std::filesystem::path make_temp_folder(std::string_view prefix);
// The same under `parent`, an existing folder.
std::filesystem::path make_temp_folder_in(const std::filesystem::path& parent,
                                          std::string_view prefix);

// Writes `bytes` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The whole content of `path`.
std::string read_file(const std::filesystem::path& path);

}  // namespace brimhold::testing
