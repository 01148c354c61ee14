// Writes two versions of a synthetic game tree for the patch benchmark:
//   patch_bench_data OUT_DIR [SCALE_PERCENT]
// or, for the publishing benchmark, one game folder of about 1 GiB mixed the same way:
//   patch_bench_data --game OUT_DIR
// OUT_DIR/v1 is about 300 MiB of mixed compressible and incompressible files, one of them a
// 208 MiB archive; OUT_DIR/v2 changes about 5% of the bytes of the changed files in place,
// inserts data into some files, adds three files and removes three. Deterministic: the same
// arguments always give the same bytes.

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  std::uint64_t between(std::uint64_t low, std::uint64_t high) { return low + below(high - low); }

 private:
  std::uint64_t state_;
};

enum class Kind { Text, Noise, Code };

// A fixed vocabulary of made-up words, so text compresses like real game text does.
const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    Random random(7);
    std::vector<std::string> made;
    const char* syllables[] = {"al",  "bri", "dor", "en",  "fal", "gor", "hold", "ith",
                               "kar", "lum", "mor", "nes", "or",  "pra", "quel", "ros",
                               "sul", "tor", "ul",  "vek", "wyn", "xa",  "yor",  "zen"};
    for (int i = 0; i < 3000; ++i) {
      std::string word;
      int count = 1 + static_cast<int>(random.below(3));
      for (int s = 0; s < count; ++s) {
        word += syllables[random.below(std::size(syllables))];
      }
      made.push_back(word);
    }
    return made;
  }();
  return words;
}

void append_content(Bytes& out, Kind kind, std::size_t bytes, Random& random) {
  const std::size_t end = out.size() + bytes;
  out.reserve(end);
  switch (kind) {
    case Kind::Noise:
      while (out.size() + 8 <= end) {
        std::uint64_t value = random.next();
        out.append(reinterpret_cast<const char*>(&value), 8);
      }
      while (out.size() < end) {
        out.push_back(static_cast<char>(random.next()));
      }
      break;
    case Kind::Text: {
      const auto& words = vocabulary();
      while (out.size() < end) {
        // Zipf-like choice: small indices are far more frequent.
        std::uint64_t r = random.below(words.size());
        std::uint64_t index = (r * r) / words.size();
        std::string piece = words[index];
        switch (random.below(12)) {
          case 0:
            piece += ".\n";
            break;
          case 1:
            piece += ", ";
            break;
          case 2:
            piece = "id=" + std::to_string(random.below(100000)) + " ";
            break;
          default:
            piece += ' ';
        }
        out.append(piece, 0, std::min(piece.size(), end - out.size()));
      }
      break;
    }
    case Kind::Code:
      // Instruction-like bytes: a skewed byte distribution with recurring short sequences.
      while (out.size() < end) {
        if (random.below(4) == 0 && out.size() > 64) {
          std::size_t length = std::min<std::size_t>(random.between(4, 24), end - out.size());
          std::size_t from =
              out.size() - random.between(16, std::min<std::size_t>(out.size(), 4096));
          for (std::size_t i = 0; i < length; ++i) {
            out.push_back(out[from + i]);
          }
        } else {
          std::uint64_t r = random.next();
          out.push_back(static_cast<char>((r & 0xff) < 160 ? (r >> 8) % 24 : (r >> 16) & 0xff));
        }
      }
      break;
  }
}

Kind mixed_kind(Random& random) {
  std::uint64_t r = random.below(100);
  return r < 35 ? Kind::Noise : r < 60 ? Kind::Text : Kind::Code;
}

// An archive of assets of mixed kinds, like a game's packed data file.
struct Archive {
  Bytes bytes;
  std::vector<std::pair<std::size_t, Kind>> assets;  // start offset and kind of each asset
};

Archive make_archive(std::size_t bytes, Random& random) {
  Archive archive;
  while (archive.bytes.size() < bytes) {
    Kind kind = mixed_kind(random);
    std::size_t size =
        std::min<std::size_t>(random.between(32 << 10, 2 << 20), bytes - archive.bytes.size());
    archive.assets.emplace_back(archive.bytes.size(), kind);
    append_content(archive.bytes, kind, size, random);
  }
  return archive;
}

Kind kind_at(const Archive& archive, std::size_t offset) {
  auto it =
      std::upper_bound(archive.assets.begin(), archive.assets.end(), offset,
                       [](std::size_t value, const auto& asset) { return value < asset.first; });
  return std::prev(it)->second;
}

// Changes about `percent` of the archive's bytes in place, in regions of 1 to 32 KiB, the way a
// game update does: an edited text gets fresh sentences, relinked code gets its address fields
// shifted, a re-exported texture or sound gets fresh noise. Compressed media is edited a third
// as often as structured content of the same size.
void change_in_place(Archive& archive, double percent, Random& random) {
  std::size_t budget =
      static_cast<std::size_t>(static_cast<double>(archive.bytes.size()) * percent / 100.0);
  const std::size_t largest = std::max<std::size_t>(archive.bytes.size() / 8, 1);
  while (budget > 0 && archive.bytes.size() > 4096) {
    std::size_t at = random.below(archive.bytes.size() - 4096);
    Kind kind = kind_at(archive, at);
    if (kind == Kind::Noise && random.below(3) != 0) {
      continue;  // compressed media is edited in place a third as often as structured content
    }
    std::size_t length =
        std::min({random.between(1 << 10, 32 << 10), budget, largest, archive.bytes.size() - at});
    if (kind == Kind::Code) {
      for (std::size_t field = at & ~std::size_t{3}; field + 4 <= at + length; field += 4) {
        if (random.below(4) == 0) {
          std::uint32_t value;
          std::memcpy(&value, &archive.bytes[field], 4);
          value += 0x40;
          std::memcpy(&archive.bytes[field], &value, 4);
        }
      }
    } else {
      Bytes fresh;
      append_content(fresh, kind, length, random);
      archive.bytes.replace(at, length, fresh);
    }
    budget -= length;
  }
}

void insert_assets(Archive& archive, int count, int scale, Random& random) {
  for (int i = 0; i < count; ++i) {
    std::size_t at = archive.assets[random.below(archive.assets.size())].first;
    Kind kind = mixed_kind(random);
    Bytes fresh;
    append_content(fresh, kind, random.between(64 << 10, 1 << 20) * scale / 100, random);
    archive.bytes.insert(at, fresh);
    for (auto& asset : archive.assets) {
      if (asset.first > at) {
        asset.first += fresh.size();
      }
    }
    archive.assets.emplace_back(at, kind);
    std::sort(archive.assets.begin(), archive.assets.end());
  }
}

void write_bytes(const fs::path& path, const Bytes& bytes, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  out.close();
  if (executable) {
    ::chmod(path.c_str(), 0755);
  }
}

struct GameFile {
  std::string path;
  Archive content;
  bool executable = false;
  bool changes = false;  // changed in v2
  bool grows = false;    // gets inserted data in v2
  bool removed = false;  // gone in v2
};

Archive single_kind(Kind kind, std::size_t bytes, Random& random) {
  Archive archive;
  archive.assets.emplace_back(0, kind);
  append_content(archive.bytes, kind, bytes, random);
  return archive;
}

std::size_t scaled(std::size_t bytes, int scale) {
  return std::max<std::size_t>(1, bytes * scale / 100);
}

// One game folder of about 1 GiB: the executable, packed archives of mixed assets, levels,
// textures (incompressible, like compressed media) and texts.
int write_game(const fs::path& out) {
  constexpr std::size_t MiB = 1 << 20;
  Random random(20261216);
  write_bytes(out / "Brimhold.exe", single_kind(Kind::Code, 48 * MiB, random).bytes, true);
  for (int i = 0; i < 4; ++i) {
    write_bytes(out / ("data/pack_" + std::to_string(i) + ".pak"),
                make_archive(random.between(120 * MiB, 200 * MiB), random).bytes);
  }
  for (int i = 0; i < 60; ++i) {
    write_bytes(out / ("data/levels/level_" + std::to_string(i) + ".dat"),
                make_archive(random.between(1 * MiB, 4 * MiB), random).bytes);
  }
  for (int i = 0; i < 80; ++i) {
    write_bytes(out / ("textures/tex_" + std::to_string(i) + ".dds"),
                single_kind(Kind::Noise, random.between(1 * MiB, 3 * MiB), random).bytes);
  }
  for (int i = 0; i < 200; ++i) {
    write_bytes(out / ("text/strings_" + std::to_string(i) + ".txt"),
                single_kind(Kind::Text, random.between(100 << 10, 600 << 10), random).bytes);
  }
  for (int i = 0; i < 100; ++i) {
    write_bytes(out / ("config/setting_" + std::to_string(i) + ".ini"),
                single_kind(Kind::Text, random.between(1 << 10, 8 << 10), random).bytes);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--game") {
    return write_game(argv[2]);
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: patch_bench_data OUT_DIR [SCALE_PERCENT]\n");
    return 2;
  }
  const fs::path out = argv[1];
  const int scale = argc == 3 ? std::atoi(argv[2]) : 100;
  if (scale <= 0) {
    std::fprintf(stderr, "SCALE_PERCENT must be positive\n");
    return 2;
  }
  constexpr std::size_t MiB = 1 << 20;
  Random random(20240611);
  std::vector<GameFile> files;

  files.push_back(
      {"Brimhold.exe", single_kind(Kind::Code, scaled(12 * MiB, scale), random), true, true, true});
  files.push_back(
      {"bin/crash-reporter", single_kind(Kind::Code, scaled(2 * MiB, scale), random), true, false});
  files.push_back(
      {"data/world.pak", make_archive(scaled(208 * MiB, scale), random), false, true, true});
  for (int i = 0; i < 20; ++i) {
    files.push_back({"data/levels/level_" + std::to_string(i) + ".dat",
                     make_archive(scaled(random.between(1 * MiB, 3 * MiB), scale), random), false,
                     i % 2 == 0, i % 4 == 0, i == 19});
  }
  for (int i = 0; i < 15; ++i) {
    files.push_back(
        {"textures/tex_" + std::to_string(i) + ".dds",
         single_kind(Kind::Noise, scaled(random.between(1 * MiB, 2 * MiB), scale), random), false,
         i == 3, false, i == 14});
  }
  for (int i = 0; i < 10; ++i) {
    files.push_back(
        {"text/strings_" + std::to_string(i) + ".txt",
         single_kind(Kind::Text, scaled(random.between(200 << 10, 800 << 10), scale), random),
         false, i < 6, i == 1, i == 9});
  }
  for (int i = 0; i < 10; ++i) {
    files.push_back({"config/setting_" + std::to_string(i) + ".ini",
                     single_kind(Kind::Text, random.between(1 << 10, 8 << 10), random), false,
                     i == 0});
  }
  files.push_back({"config/empty.cfg", Archive{}, false});

  for (const auto& file : files) {
    write_bytes(out / "v1" / file.path, file.content.bytes, file.executable);
  }
  for (auto& file : files) {
    if (file.removed) {
      continue;
    }
    if (file.changes && !file.content.bytes.empty()) {
      change_in_place(file.content, 5.0, random);
    }
    if (file.grows) {
      insert_assets(file.content, 3, scale, random);
    }
    write_bytes(out / "v2" / file.path, file.content.bytes, file.executable);
  }
  write_bytes(out / "v2/data/levels/level_20.dat",
              make_archive(scaled(2 * MiB, scale), random).bytes);
  write_bytes(out / "v2/textures/tex_15.dds",
              single_kind(Kind::Noise, scaled(1 * MiB, scale), random).bytes);
  write_bytes(out / "v2/text/strings_10.txt",
              single_kind(Kind::Text, scaled(300 << 10, scale), random).bytes);
  return 0;
}
