#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brimhold {

// The signed release envelope: the release record as Base64 text and the publisher's Ed25519
// signature over exactly the decoded bytes, also Base64.
struct Envelope {
  std::string payload;
  std::string signature;
};

// A file on the release server, by its absolute path on the release origin.
struct Artifact {
  std::string path;
  std::uint64_t bytes = 0;
  std::string sha256;
};

// One file of the installed game, relative to the game folder.
struct FileEntry {
  std::string path;
  std::uint64_t bytes;
  std::string sha256;
};

// An incremental package from an older installed version to this release.
struct Patch {
  std::string from_version;
  Artifact patch;
};

// The release record. `envelope_bytes` and `payload_bytes` are never part of any JSON document:
// they are filled only by read_signed_release with the exact envelope read and the exact bytes
// the signature covers; a Release obtained any other way is never trusted.
struct Release {
  std::uint32_t schema_version = 0;
  std::string channel;
  std::uint64_t sequence = 0;
  std::uint64_t published_at = 0;
  std::uint64_t expires_at = 0;
  std::string version;
  std::uint32_t protocol_version = 0;
  std::uint64_t installed_bytes = 0;
  Artifact full;
  Artifact signature;
  std::vector<Patch> patches;
  std::vector<FileEntry> files;

  std::string envelope_bytes;
  std::string payload_bytes;
};

}  // namespace brimhold
