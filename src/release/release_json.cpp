/*
 * Ties the JSON field names to the members of the release structs and reads both documents through
 * the generic record reader. The records nest: a release holds artifacts, patches and files, and a
 * patch holds an artifact of its own. Only the shape of a document is dealt with here; limits and
 * relations between values are checked by read_signed_release.
 */
#include "release/release_json.hpp"

#include "support/json_record.hpp"

namespace brimhold {

// The specializations stand above the two readers because each must be declared before a use that
// would instantiate the general template for its type.
template <>
struct JsonRecord<Envelope> {
  static constexpr auto fields = std::tuple(json_field("payload", &Envelope::payload),
                                            json_field("signature", &Envelope::signature));
};

template <>
struct JsonRecord<Artifact> {
  static constexpr auto fields =
      std::tuple(json_field("path", &Artifact::path), json_field("bytes", &Artifact::bytes),
                 json_field("sha256", &Artifact::sha256));
};

template <>
struct JsonRecord<FileEntry> {
  static constexpr auto fields =
      std::tuple(json_field("path", &FileEntry::path), json_field("bytes", &FileEntry::bytes),
                 json_field("sha256", &FileEntry::sha256));
};

template <>
struct JsonRecord<Patch> {
  static constexpr auto fields = std::tuple(json_field("from_version", &Patch::from_version),
                                            json_field("patch", &Patch::patch));
};

template <>
struct JsonRecord<Release> {
  // A member missing from this list, such as payload_bytes, cannot be filled from a document.
  static constexpr auto fields = std::tuple(
      json_field("schema_version", &Release::schema_version),
      json_field("channel", &Release::channel), json_field("sequence", &Release::sequence),
      json_field("published_at", &Release::published_at),
      json_field("expires_at", &Release::expires_at), json_field("version", &Release::version),
      json_field("protocol_version", &Release::protocol_version),
      json_field("installed_bytes", &Release::installed_bytes), json_field("full", &Release::full),
      json_field("signature", &Release::signature), json_field("patches", &Release::patches),
      json_field("files", &Release::files));
};

Result<Envelope> read_envelope_json(std::string_view document) {
  return read_json_record<Envelope>(document);
}

Result<Release> read_release_json(std::string_view document) {
  return read_json_record<Release>(document);
}

}  // namespace brimhold
