#include "release/release_files.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "release/game_file_path.hpp"
#include "release/release_limits.hpp"
#include "support/hex.hpp"

namespace brimhold {
namespace {

char to_lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A path key with its hash, so that the hash of a folder can be known without hashing it.
struct HashedKey {
  std::string_view text;
  std::size_t hash = 0;

  bool operator==(const HashedKey& other) const { return hash == other.hash && text == other.text; }
};

// Hashes a key one "/"-separated component at a time, folding each component's hash into a
// running value. The running value at a "/" is therefore the hash of the key cut there, and
// `at_folder` is given each proper ancestor with its hash on the way: hashing a key once gives
// every folder above it, and the whole check stays linear in the total length of the paths.
template <typename AtFolder>
HashedKey hash_key(std::string_view key, AtFolder at_folder) {
  std::size_t hash = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = key.find('/', start);
    const std::size_t component = std::hash<std::string_view>{}(key.substr(start, slash - start));
    hash = (hash ^ component) * 0x9e37'79b9'7f4a'7c15;
    if (slash == std::string_view::npos) {
      return {key, hash};
    }
    at_folder(HashedKey{key.substr(0, slash), hash});
    start = slash + 1;
  }
}

HashedKey hash_key(std::string_view key) {
  return hash_key(key, [](const HashedKey&) {});
}

// The path keys of a release, each once, in document order, with an open-addressing table over
// them: sized once for the number of files, so that adding a key allocates nothing and a probe
// is a shift and a mask. Each slot holds the index of a key plus one, or 0 when empty.
class KeySet {
 public:
  explicit KeySet(std::size_t count)
      : slots_(std::bit_ceil(2 * count + 2)),
        shift_(std::numeric_limits<std::size_t>::digits - std::countr_zero(slots_.size())) {
    keys_.reserve(count);
  }

  // Adds `key`; false when an equal key is already there.
  bool insert(const HashedKey& key) {
    const std::size_t slot = find_slot(key);
    if (slots_[slot] != 0) {
      return false;
    }
    keys_.push_back(key);
    slots_[slot] = static_cast<std::uint32_t>(keys_.size());
    return true;
  }

  bool contains(const HashedKey& key) const { return slots_[find_slot(key)] != 0; }

  std::span<const HashedKey> keys() const { return keys_; }

 private:
  // The slot holding `key`, or the empty slot where it belongs. The table is never more than
  // half full, so a probe always ends. The first slot tried comes from the top bits of the
  // hash, the ones the multiplication in hash_key mixes best.
  std::size_t find_slot(const HashedKey& key) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = key.hash >> shift_;; slot = (slot + 1) & mask) {
      if (slots_[slot] == 0 || keys_[slots_[slot] - 1] == key) {
        return slot;
      }
    }
  }

  std::vector<HashedKey> keys_;
  std::vector<std::uint32_t> slots_;
  int shift_;
};

// A file whose key equals a proper ancestor (a directory) of another file's key. The ancestors
// are the keys cut at each "/"; their hashes were kept, in the same order, when the keys were
// hashed.
bool collides_with_directory(const KeySet& key_set, std::span<const std::size_t> folder_hashes) {
  auto folder_hash = folder_hashes.begin();
  for (const HashedKey& key : key_set.keys()) {
    for (std::size_t slash = key.text.find('/'); slash != std::string_view::npos;
         slash = key.text.find('/', slash + 1)) {
      if (key_set.contains(HashedKey{key.text.substr(0, slash), *folder_hash++})) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::string path_key(std::string_view path) {
  std::string key(path.size(), '\0');
  std::ranges::transform(path, key.begin(), to_lower_ascii);
  return key;
}

Status validate_release_files(std::span<const FileEntry> files, std::uint64_t installed_bytes) {
  if (files.empty() || files.size() > MAX_RELEASE_FILES) {
    return fail("Invalid release file count");
  }
  // All keys live in one buffer, sized up front so that the views into it stay valid; the hashes
  // of their folders, one per "/", are counted up front too.
  std::size_t key_bytes = 0;
  std::size_t folder_count = 0;
  for (const FileEntry& file : files) {
    key_bytes += file.path.size();
    folder_count += static_cast<std::size_t>(std::ranges::count(file.path, '/'));
  }
  std::string key_buffer(key_bytes, '\0');
  std::size_t key_end = 0;
  KeySet key_set(files.size());
  std::vector<std::size_t> folder_hashes;
  folder_hashes.reserve(folder_count);
  const auto keep_folder_hash = [&](const HashedKey& folder) {
    folder_hashes.push_back(folder.hash);
  };
  std::uint64_t total = 0;
  for (const FileEntry& file : files) {
    if (auto path = validate_game_file_path(file.path); !path) {
      return path;
    }
    char* key = key_buffer.data() + key_end;
    std::ranges::transform(file.path, key, to_lower_ascii);
    key_end += file.path.size();
    if (!key_set.insert(hash_key(std::string_view(key, file.path.size()), keep_folder_hash))) {
      return fail("Duplicate or case-colliding game file path");
    }
    if (file.bytes > MAX_FILE_BYTES) {
      return fail("Game file is too large");
    }
    if (auto digest = decode_sha256_hex(file.sha256); !digest) {
      return fail(std::move(digest.error()));
    }
    if (__builtin_add_overflow(total, file.bytes, &total)) {
      return fail("Installed byte count overflow");
    }
  }
  if (collides_with_directory(key_set, folder_hashes)) {
    return fail("File path collides with a directory");
  }
  if (!key_set.contains(hash_key(GAME_EXECUTABLE_NAME))) {
    return fail("Release is missing the game executable");
  }
  if (total == 0 || total > MAX_INSTALLED_BYTES || total != installed_bytes) {
    return fail("Installed byte count does not match the file manifest");
  }
  return {};
}

}  // namespace brimhold
