/*
 * Gives tests temporary folders of their own and simple whole-file reading and writing. TempDir
 * takes its folder from make_temp_folder_in(), directly or through make_temp_folder(), and deletes
 * it in its destructor, where errors are ignored so that none escapes as an exception.
 */
#include "harness/temp_dir.hpp"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace brimhold::testing {

std::filesystem::path make_temp_folder(std::string_view prefix) {
  return make_temp_folder_in(std::filesystem::temp_directory_path(), prefix);
}

std::filesystem::path make_temp_folder_in(const std::filesystem::path& parent,
                                          std::string_view prefix) {
  static constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, so threads share no state and need no lock.
  thread_local std::mt19937_64 random{std::random_device{}()};
  // An attempt is used up only by a taken name; other failures, such as a missing parent, throw
  // from create_directory at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 10; ++i) {
      name += LETTERS[random() % LETTERS.size()];
    }
    // Creating the folder is the claim: a name another process took already is refused.
    if (std::filesystem::create_directory(parent / name)) {
      return parent / name;
    }
  }
  throw std::runtime_error("no free temporary folder name under " + parent.string());
}

TempDir::TempDir() : path_(make_temp_folder("brimhold-test-")) {}

TempDir::TempDir(const std::filesystem::path& parent)
    : path_(make_temp_folder_in(parent, "brimhold-test-")) {}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them writable so everything goes.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are left out because permissions() follows them and would change a folder outside this
    // one. The rights are added before the iterator steps into the folder.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // A bare file name has an empty parent path, which names no folder to create.
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so it is reported here too.
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

// A file that can't be opened yields an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace brimhold::testing
