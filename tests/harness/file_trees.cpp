#include "harness/file_trees.hpp"

#include <algorithm>
#include <functional>

#include "harness/temp_dir.hpp"

namespace brimhold::testing {

std::string describe_files(const std::vector<TestFile>& files) {
  std::string text;
  for (const TestFile& file : files) {
    text += file.path + " (" + std::to_string(file.content.size()) + " bytes, " +
            std::to_string(std::hash<std::string>{}(file.content)) + ")\n";
  }
  return text;
}

std::vector<TestFile> tree_contents(const std::filesystem::path& folder) {
  std::vector<TestFile> files;
  if (!std::filesystem::exists(folder)) {
    return files;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files.push_back(
          {entry.path().lexically_relative(folder).generic_string(), read_file(entry.path())});
    }
  }
  std::ranges::sort(files, {}, &TestFile::path);
  return files;
}

}  // namespace brimhold::testing
