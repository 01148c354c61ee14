#pragma once

#include <cstdint>

namespace brimhold::engine {

// Bounds every package, signature file and checkpoint is checked against before anything is
// allocated for it. The file count and sizes are those a release may hold.
inline constexpr std::uint32_t MAX_PACKAGE_FILES = 100'000;
inline constexpr std::uint64_t MAX_FILE_BYTES = 68'719'476'736;   // 64 GiB
inline constexpr std::uint64_t MAX_TREE_BYTES = 274'877'906'944;  // 256 GiB
inline constexpr std::uint32_t MAX_PACKAGE_FRAMES = 200'000;
inline constexpr std::uint64_t MAX_INDEX_BYTES = 64ULL << 20;
inline constexpr std::uint64_t MAX_SIGNATURE_BYTES = 32ULL << 20;

// One frame produces at most this many bytes of a file, and a delta frame refers to at most
// this many bytes of its old file. The two bound what an apply holds at once, whatever the
// package says: memory stays flat for files of any size.
inline constexpr std::uint64_t MAX_FRAME_OUTPUT_BYTES = 32ULL << 20;
inline constexpr std::uint64_t MAX_DICTIONARY_BYTES = 64ULL << 20;
// Format 4: small files of a patch may share one frame, each file (and a Delta's old file) of at
// most MAX_GROUP_MEMBER_BYTES, the frame's output and its window each at most MAX_GROUP_BYTES.
// A group is decoded whole, window and output in memory at once.
inline constexpr std::uint64_t MAX_GROUP_MEMBER_BYTES = 1ULL << 20;
inline constexpr std::uint64_t MAX_GROUP_BYTES = 4ULL << 20;
// The largest zstd window a frame may declare.
inline constexpr std::uint64_t MAX_FRAME_WINDOW_BYTES = 128ULL << 20;

}  // namespace brimhold::engine
